#pragma once

// Giving back to the system the pages of a large buffer that a reader has gone past.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vesk_client_core::json {

// Drops the whole pages between `begin` and `end` (the partial pages at both ends stay);
// true when there was at least one. The pages read as zeros afterwards.
inline bool release_whole_pages(const void* begin, const void* end) noexcept {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(begin);
    const auto to = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t last = to / page * page;
    if (last <= first) {
        return false;
    }
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    return true;
}

}  // namespace vesk_client_core::json

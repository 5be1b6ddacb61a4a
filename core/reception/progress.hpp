#pragma once

// The live progress of a reception run, for an observer on another thread.

#include <atomic>
#include <cstdint>

#include "core/value/sync_result.hpp"

namespace vesk_client_core::reception {

// One word: passesCompleted in the high 32 bits, messagesAdded in the low 32
// bits. Written and read whole.
class SyncProgressState {
  public:
    // Stores the word of the result in one atomic write.
    void update(const SyncResult& result) noexcept {
        word_.store(word_of(result), std::memory_order_release);
    }

    std::uint64_t word() const noexcept { return word_.load(std::memory_order_acquire); }

    static std::uint64_t word_of(const SyncResult& result) noexcept {
        return (std::uint64_t{result.passes_completed} << 32) | result.messages_added;
    }
    static std::uint32_t passes_completed(std::uint64_t word) noexcept {
        return static_cast<std::uint32_t>(word >> 32);
    }
    static std::uint32_t messages_added(std::uint64_t word) noexcept {
        return static_cast<std::uint32_t>(word);
    }

  private:
    std::atomic<std::uint64_t> word_{0};
};

}  // namespace vesk_client_core::reception

/*
 * Fills the caller's span from getrandom, looping because one call may deliver only part of the
 * bytes or be interrupted by a signal.
 */
#include "core/crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "core/crypto/secret.hpp"

namespace vesk_client_core::crypto {

bool fill_random(std::span<std::uint8_t> out) noexcept {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Earlier rounds may already have written bytes, so the whole span is wiped.
            wipe(out.data(), out.size());
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace vesk_client_core::crypto

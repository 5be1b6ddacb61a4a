#include "core/crypto/sodium.hpp"

#include <sodium.h>

#include <array>

namespace vesk_client_core::crypto {

void init_sodium() noexcept {
    // sodium_init only fails when it cannot take its internal lock; the
    // primitives then run on their portable code paths, which give the same
    // results. Nothing here uses libsodium's random generator.
    static const int status = sodium_init();
    (void)status;
}

bool decompresses_to_point(std::span<const std::uint8_t, 32> key) noexcept {
    // Addition decompresses both operands and fails exactly when one of them
    // is no curve point; unlike crypto_core_ed25519_is_valid_point it does
    // not also refuse small-order, mixed-order or unreduced encodings.
    std::array<std::uint8_t, 32> sum{};
    return crypto_core_ed25519_add(sum.data(), key.data(), key.data()) == 0;
}

}  // namespace vesk_client_core::crypto

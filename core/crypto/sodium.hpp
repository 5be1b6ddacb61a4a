#pragma once

// The cryptographic library's one-time set-up and the point test that
// signature verification and key checks share.

#include <cstdint>
#include <span>

namespace vesk_client_core::crypto {

// Initialises libsodium once per process; safe to call from any thread, and
// called by every operation before its first primitive.
void init_sodium() noexcept;

// Whether the 32 bytes decompress to a point of the Ed25519 curve. Small-order
// points and encodings of y that are not reduced still decompress; only texts
// whose x would have no square root do not.
bool decompresses_to_point(std::span<const std::uint8_t, 32> key) noexcept;

}  // namespace vesk_client_core::crypto

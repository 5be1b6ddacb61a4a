#pragma once

// The operating system's random source.

#include <cstdint>
#include <span>

namespace vesk_client_core::crypto {

// Fills the bytes from getrandom(2), waiting for the source to be seeded.
// Returns false when the source fails; the bytes are then zeros.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out) noexcept;

}  // namespace vesk_client_core::crypto

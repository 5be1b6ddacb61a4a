#pragma once

// Version 4 UUIDs from the operating system's random source.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk_client_core::crypto {

// The lower-case hyphenated text of the 16 bytes with the version (4) and
// variant (10xx) bits set: 8-4-4-4-12 hexadecimal digits.
std::string uuid_text(std::array<std::uint8_t, 16> bytes);

// A new random version 4 UUID as lower-case hyphenated text; nothing when the
// random source fails.
std::optional<std::string> random_uuid();

}  // namespace vesk_client_core::crypto

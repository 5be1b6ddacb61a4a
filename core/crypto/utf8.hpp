#pragma once

// UTF-8 well-formedness as the Unicode standard defines it (table 3-7), and
// the lossy conversion of arbitrary bytes into text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vesk_client_core::crypto {

struct Utf8Step {
    // The bytes taken: the whole sequence when valid, else its maximal
    // subpart (the longest start of a well-formed sequence, at least 1 byte).
    std::size_t length;
    bool valid;
};

// The UTF-8 sequence at the start of non-empty bytes.
Utf8Step next_utf8(std::span<const std::uint8_t> bytes) noexcept;

// The bytes as text, each maximal subpart of an ill-formed sequence replaced
// by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace vesk_client_core::crypto

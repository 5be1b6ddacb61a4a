#pragma once

// UTF-8 well-formedness as the Unicode standard defines it (table 3-7), the
// scalar values of a text, and the lossy conversion of arbitrary bytes into
// text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk_client_core::crypto {

struct Utf8Step {
    // The bytes taken: the whole sequence when valid, else its maximal
    // subpart (the longest start of a well-formed sequence, at least 1 byte).
    std::size_t length;
    bool valid;
    // The scalar value of a valid sequence; U+FFFD otherwise.
    char32_t scalar;
};

// The UTF-8 sequence at the start of non-empty bytes. Every walk over UTF-8
// text in the core goes through this.
Utf8Step next_utf8(std::span<const std::uint8_t> bytes) noexcept;

// Whether the bytes are well-formed UTF-8 (the empty text is).
bool valid_utf8(std::span<const std::uint8_t> bytes) noexcept;
bool valid_utf8(std::string_view text) noexcept;

// The bytes as text, each maximal subpart of an ill-formed sequence replaced
// by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace vesk_client_core::crypto

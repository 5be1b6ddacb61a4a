/*
 * Trims UTF-8 text by walking whole characters inward from both ends, and returns a view into the
 * caller's text without copying. Going forward, the lead byte gives a character's length; going
 * backward, continuation bytes are stepped over until the lead byte is found. Both loops then
 * decode the character and stop at the first one that is_white_space rejects.
 */
#include "host/native/white_space.hpp"

#include <cstddef>
#include <cstdint>

namespace client_lib::native {

namespace {

// The code point of the valid UTF-8 sequence of the given length at text[at].
char32_t decode(std::string_view text, std::size_t at, std::size_t length) noexcept {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise turn negative and
    // spoil the result.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    switch (length) {
        case 1:
            return byte(0);
        // Bytes C2 A0: 0x02 shifted by 6 is 0x80, and 0x20 from the second byte makes U+00A0.
        case 2:
            return (char32_t(byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
        case 3:
            return (char32_t(byte(0) & 0x0f) << 12) | (char32_t(byte(1) & 0x3f) << 6) |
                   (byte(2) & 0x3f);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3f) << 12) |
                   (char32_t(byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
    }
}

std::size_t sequence_length(std::uint8_t lead) noexcept {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        return 2;
    }
    if ((lead & 0xf0) == 0xe0) {
        return 3;
    }
    return 4;
}

bool is_continuation(char c) noexcept {
    return (static_cast<std::uint8_t>(c) & 0xc0) == 0x80;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[begin]));
        // The length is compared first, so decode never reads past the end of the text.
        if (begin + length > text.size() || !is_white_space(decode(text, begin, length))) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    // If everything was white space, begin already equals the size and this loop does not run.
    while (end > begin) {
        std::size_t start = end - 1;
        // For the bytes 41 E3 80 80, start moves from 3 back to 1, the three bytes decode to
        // U+3000, and end drops from 4 to 1.
        while (start > begin && is_continuation(text[start])) {
            --start;
        }
        if (!is_white_space(decode(text, start, end - start))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace client_lib::native

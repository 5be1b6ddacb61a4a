#include "core/crypto/utf8.hpp"

namespace vesk_client_core::crypto {

namespace {

constexpr char32_t replacement = 0xFFFD;

}  // namespace

Utf8Step next_utf8(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80) {
        return {1, true, lead};
    }
    // The number of continuation bytes and the range of the first of them.
    std::size_t continuations = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead == 0xE0) {
        continuations = 2;
        low = 0xA0;
    } else if (lead == 0xED) {
        continuations = 2;
        high = 0x9F;  // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        continuations = 2;
    } else if (lead == 0xF0) {
        continuations = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuations = 3;
    } else if (lead == 0xF4) {
        continuations = 3;
        high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false, replacement};
    }
    // The lead's payload bits: 5, 4 or 3 of them.
    char32_t scalar = lead & (0x3F >> continuations);
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (i >= bytes.size() || bytes[i] < low || bytes[i] > high) {
            return {i, false, replacement};
        }
        scalar = (scalar << 6) | (bytes[i] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {continuations + 1, true, scalar};
}

bool valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = next_utf8(bytes.subspan(i));
        if (!step.valid) {
            return false;
        }
        i += step.length;
    }
    return true;
}

bool valid_utf8(std::string_view text) noexcept {
    return valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    // Measured first, so that the text is written into storage of its final
    // size and no partial copy of it is left in released memory.
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = next_utf8(bytes.subspan(i));
        length += step.valid ? step.length : 3;
        i += step.length;
    }
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = next_utf8(bytes.subspan(i));
        if (step.valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), step.length);
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += step.length;
    }
    return out;
}

}  // namespace vesk_client_core::crypto

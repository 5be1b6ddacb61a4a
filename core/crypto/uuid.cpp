/*
 * Builds the text of a version 4 UUID by drawing 16 random bytes, overwriting the fixed bits and
 * writing the hexadecimal digits.
 */
#include "core/crypto/uuid.hpp"

#include "core/crypto/random.hpp"

namespace vesk_client_core::crypto {

std::string uuid_text(std::array<std::uint8_t, 16> bytes) {
    // The masks keep the random low bits: 0xff in byte 6 becomes 0x4f, and 0xff in byte 8 becomes
    // 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

std::optional<std::string> random_uuid() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fill_random(bytes)) {
        return std::nullopt;
    }
    return uuid_text(bytes);
}

}  // namespace vesk_client_core::crypto

#include "core/crypto.hpp"

#include <sodium.h>

namespace vesk_client_core::crypto {

namespace {

constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Decodes into out (which must have room for the decoded length); returns the
// byte count, or -1 for any text that is not canonical.
long decode_into(std::string_view text, std::uint8_t* out, std::size_t capacity) noexcept {
    if (text.size() % 4 == 1) {
        return -1;
    }
    std::size_t length = 0;
    // A NULL end pointer makes libsodium refuse any character it cannot decode
    // instead of stopping there; it also refuses non-zero trailing bits.
    if (sodium_base642bin(out, capacity, text.data(), text.size(), nullptr, &length, nullptr,
                          variant) != 0) {
        return -1;
    }
    return static_cast<long>(length);
}

std::size_t decoded_capacity(std::size_t text_length) noexcept { return text_length / 4 * 3 + 3; }

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

Result<Bytes> decode(std::string_view text) {
    Bytes out(decoded_capacity(text.size()));
    const long length = decode_into(text, out.data(), out.size());
    if (length < 0) {
        sodium_memzero(out.data(), out.size());
        return Error::InvalidEncoding;
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    // A canonical text of N bytes has exactly this many characters.
    if (text.size() != (N * 4 + 2) / 3) {
        return Error::InvalidEncoding;
    }
    std::array<std::uint8_t, N + 3> buffer{};
    const long length = decode_into(text, buffer.data(), buffer.size());
    if (length != static_cast<long>(N)) {
        sodium_memzero(buffer.data(), buffer.size());
        return Error::InvalidEncoding;
    }
    std::copy_n(buffer.begin(), N, out.begin());
    sodium_memzero(buffer.data(), buffer.size());
    return out;
}

template Result<std::array<std::uint8_t, 24>> decode_fixed<24>(std::string_view);
template Result<std::array<std::uint8_t, 32>> decode_fixed<32>(std::string_view);
template Result<std::array<std::uint8_t, 64>> decode_fixed<64>(std::string_view);

bool decodes_to(std::string_view text, std::size_t length) noexcept {
    if (text.size() != (length * 4 + 2) / 3 || length > 64) {
        return false;
    }
    std::array<std::uint8_t, 67> buffer{};
    return decode_into(text, buffer.data(), buffer.size()) == static_cast<long>(length);
}

std::string request_hash(const json::Value& value) {
    const std::string text = json::stringify(value);
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    return encode(digest);
}

}  // namespace vesk_client_core::crypto

#include "core/crypto/codec.hpp"

#include <sodium.h>

#include "core/crypto/sodium.hpp"

namespace vesk_client_core::crypto {

namespace {

constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// The number of characters of the canonical text of `length` bytes.
constexpr std::size_t encoded_length(std::size_t length) noexcept {
    return (length * 4 + 2) / 3;
}

bool in_alphabet(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The value of a character of the alphabet.
unsigned sextet(char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0' + 52);
    }
    return c == '-' ? 62 : 63;
}

// Decodes into out (which must have room for the decoded length); returns the
// byte count, or -1 for any text that is not canonical.
long decode_into(std::string_view text, std::uint8_t* out, std::size_t capacity) noexcept {
    if (text.size() % 4 == 1) {
        return -1;
    }
    // libsodium 1.0.18 reads bytes above 0x7F as letters of the alphabet
    // ("\xC3\xA9AA" decodes to three bytes), so the alphabet is checked here.
    // With it, a decoded text always encodes back to itself.
    for (const char c : text) {
        if (!in_alphabet(c)) {
            return -1;
        }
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

std::size_t decoded_capacity(std::size_t text_length) noexcept {
    return text_length / 4 * 3 + 3;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

SecretBuffer encode_secret(std::span<const std::uint8_t> bytes) {
    SecretBuffer out(sodium_base64_ENCODED_LEN(bytes.size(), variant));
    sodium_bin2base64(reinterpret_cast<char*>(out.data()), out.size(), bytes.data(), bytes.size(),
                      variant);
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

Result<void> decode_exact(std::string_view text, std::span<std::uint8_t> out) noexcept {
    // A canonical text of n bytes has exactly encoded_length(n) characters, and
    // that many characters never decode to more than n bytes, so libsodium
    // writes into `out` directly.
    if (text.size() != encoded_length(out.size()) ||
        decode_into(text, out.data(), out.size()) != static_cast<long>(out.size())) {
        wipe(out.data(), out.size());
        return Error::InvalidEncoding;
    }
    return ok();
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    VESK_TRY(decode_exact(text, out));
    return out;
}

template Result<std::array<std::uint8_t, 24>> decode_fixed<24>(std::string_view);
template Result<std::array<std::uint8_t, 32>> decode_fixed<32>(std::string_view);
template Result<std::array<std::uint8_t, 64>> decode_fixed<64>(std::string_view);

bool decodes_to(std::string_view text, std::size_t length) noexcept {
    // Canonical text of `length` bytes: that many characters, all of the
    // alphabet, and no bits set in the last character beyond the bytes.
    if (text.size() != encoded_length(length) ||
        !std::all_of(text.begin(), text.end(), in_alphabet)) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    const unsigned spare = text.size() % 4 == 2 ? 0x0F : text.size() % 4 == 3 ? 0x03 : 0x00;
    return (sextet(text.back()) & spare) == 0;
}

std::string request_hash(const json::Value& value) {
    init_sodium();
    const std::string text = json::stringify(value);
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    return encode(digest);
}

Result<void> verify(std::span<const std::uint8_t> message, std::string_view signature,
                    std::string_view public_key) {
    init_sodium();
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
    VESK_TRY(decode_exact(public_key, key));
    if (!decompresses_to_point(key)) {
        return Error::InvalidSignature;
    }
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    VESK_TRY(decode_exact(signature, sig));
    // libsodium's verification is the strict one: S below L, neither R nor the
    // key of small order, R compared byte for byte with the recomputed point.
    if (crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.data()) != 0) {
        return Error::InvalidSignature;
    }
    return ok();
}

}  // namespace vesk_client_core::crypto

#pragma once

// Byte strings as canonical unpadded base64url text, the request hash and
// Ed25519 signature verification.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secret.hpp"
#include "core/value/json.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::crypto {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, without a copy.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Unpadded base64url text of the bytes.
std::string encode(std::span<const std::uint8_t> bytes);

// The same text, written straight into wiping storage (for secret keys).
SecretBuffer encode_secret(std::span<const std::uint8_t> bytes);

// Decodes canonical unpadded base64url only: "=", characters outside the
// URL-safe alphabet, a length of 4n+1 and non-zero trailing bits are refused
// with InvalidEncoding. The empty text decodes to no bytes.
Result<Bytes> decode(std::string_view text);

// decode, then exactly N bytes, else InvalidEncoding.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(std::string_view text);

// decode into `out`, which the text must fill exactly, else InvalidEncoding
// (out is then zeros). No other copy of the bytes is made: secret keys are
// decoded with it straight into their wiping storage.
Result<void> decode_exact(std::string_view text, std::span<std::uint8_t> out) noexcept;

// Whether the text is the canonical encoding of exactly N bytes.
bool decodes_to(std::string_view text, std::size_t length) noexcept;

// Base64url SHA-256 of the canonical JSON text of the value: 43 characters.
std::string request_hash(const json::Value& value);

// Strict Ed25519 verification of a signature text over the message under a
// public key text. In this order: a key that is not 32 canonical bytes gives
// InvalidEncoding, a key that is no curve point InvalidSignature, a signature
// that is not 64 canonical bytes InvalidEncoding; then S must be below the
// group order, R and the key must not be of small order and R must be the
// canonical encoding of [S]B - [k]A, else InvalidSignature.
Result<void> verify(std::span<const std::uint8_t> message, std::string_view signature,
                    std::string_view public_key);

}  // namespace vesk_client_core::crypto

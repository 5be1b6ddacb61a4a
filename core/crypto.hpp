#pragma once

// Byte strings as canonical unpadded base64url text, and the request hash.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vesk_client_core::crypto {

using Bytes = std::vector<std::uint8_t>;

// Unpadded base64url text of the bytes.
std::string encode(std::span<const std::uint8_t> bytes);

// Decodes canonical unpadded base64url only: "=", characters outside the
// URL-safe alphabet, a length of 4n+1 and non-zero trailing bits are refused
// with InvalidEncoding. The empty text decodes to no bytes.
Result<Bytes> decode(std::string_view text);

// decode, then exactly N bytes, else InvalidEncoding.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(std::string_view text);

// Whether the text is the canonical encoding of exactly N bytes.
bool decodes_to(std::string_view text, std::size_t length) noexcept;

// Base64url SHA-256 of the canonical JSON text of the value: 43 characters.
std::string request_hash(const json::Value& value);

}  // namespace vesk_client_core::crypto

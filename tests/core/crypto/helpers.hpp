#pragma once

// Small helpers shared by the cryptography tests.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/codec.hpp"
#include "core/crypto/identity.hpp"
#include "core/value/json.hpp"

namespace vesk_client_core::error {

// Failures print as their text in test messages.
inline void PrintTo(Error kind, std::ostream* out) {
    *out << display(kind);
}

}  // namespace vesk_client_core::error

namespace vesk_client_core::crypto::testing {

// The four texts of an identity as a plain JSON object, in member order. Only
// tests make one: the record writer has none, since a json::Value would keep
// the secret keys in storage that is never wiped.
inline json::Value plain_object(const Identity& identity) {
    json::Object out;
    out.append("encryptionPublicKey", json::Value(identity.encryption_public_key.view()));
    out.append("encryptionSecretKey", json::Value(identity.encryption_secret_key.view()));
    out.append("identityPublicKey", json::Value(identity.identity_public_key.view()));
    out.append("identitySecretKey", json::Value(identity.identity_secret_key.view()));
    return json::Value(std::move(out));
}

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

// base64url of the bytes given in hex.
inline std::string b64(std::string_view hex) {
    return encode(from_hex(hex));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace vesk_client_core::crypto::testing

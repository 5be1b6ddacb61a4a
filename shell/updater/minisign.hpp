#pragma once

// minisign public keys and signatures, verified with libsodium.
//
// A public key is a line "untrusted comment: ..." followed by the base64 of
// "Ed", the 8-byte key id and the 32-byte Ed25519 key. A signature file holds
// four lines: "untrusted comment: ...", the base64 of the algorithm ("Ed":
// Ed25519 over the file itself; "ED": Ed25519 over the file's 64-byte BLAKE2b
// hash), the key id and the 64-byte signature, then "trusted comment: TEXT",
// then the base64 of the 64-byte Ed25519 signature over the file signature
// followed by TEXT.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/updater/failure.hpp"

namespace vesk_shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> comment_signature{};
};

// Reads a public key given as the text of a minisign public-key file, as the
// standard base64 of that text (how the application carries it), or as the
// bare base64 key line.
Outcome<PublicKey> parse_public_key(std::string_view text);

// Reads the text of a minisign signature file.
Outcome<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature of the message and the signature of the
// trusted comment.
Outcome<void> verify(const PublicKey& key, const Signature& signature,
                     std::span<const std::uint8_t> message);

// The key id as minisign prints it: upper-case hexadecimal of the
// little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace vesk_shell::updater

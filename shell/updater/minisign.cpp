/*
 * Parses minisign keys and signature files into fixed-size arrays and checks a message against
 * them. The parsers cut the text into lines, decode the base64 with an exact expected size, and
 * only then copy fields out by offset. verify takes their results and goes through three checks in
 * order: key id, message signature, trusted comment. Each public function that calls libsodium
 * initialises it first.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/crypto/sodium.hpp"

namespace vesk_shell::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

Failure malformed_key() {
    return Failure{"the update public key is not a minisign public key"};
}

Failure malformed_signature() {
    return Failure{"the update's signature is not a minisign signature"};
}

// Standard base64 with padding, the whole text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Every 4 characters give at most 3 bytes, and the extra 3 cover the rounding down: 56
    // characters give room for 45 bytes, of which a key line uses 42.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium succeeds even when it stops at a foreign character, so the
    // end has to be compared with that of the text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The same, exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
    auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != size) {
        return std::nullopt;
    }
    return bytes;
}

// Lines without their line feed (and a carriage return before it); a final
// line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t at = text.find('\n');
        // Without a line feed, at is npos and substr takes all the rest. "a\r\nb\n" gives "a" and
        // "b"; an empty text gives no lines. The views point into text, which must outlive them.
        std::string_view line = text.substr(0, at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        out.push_back(line);
        if (at == std::string_view::npos) {
            break;
        }
        text.remove_prefix(at + 1);
    }
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The 42 bytes are 2 of algorithm, 8 of key id from offset 2 and 32 of key from offset 10. The
// size is settled before any byte is indexed.
Outcome<PublicKey> key_from_line(std::string_view line) {
    auto bytes = decode_base64(trim(line), 42);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return malformed_key();
    }
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Outcome<PublicKey> key_from_file(std::string_view text) {
    std::vector<std::string_view> file = lines(text);
    // Blank lines at the end are dropped, so that exactly the comment and the key remain.
    while (!file.empty() && trim(file.back()).empty()) {
        file.pop_back();
    }
    if (file.size() != 2 || !file[0].starts_with(untrusted_prefix)) {
        return malformed_key();
    }
    return key_from_line(file[1]);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    std::uint64_t number = 0;
    // Runs from the last byte to the first, since the number is little-endian: 34 12 followed by
    // six zero bytes becomes 0x1234 and prints as "1234", without leading zeros.
    for (std::size_t i = id.size(); i-- > 0;) {
        number = (number << 8) | id[i];
    }
    // Room for the 16 digits of a 64-bit number and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%" PRIX64, number);
    return text;
}

Outcome<PublicKey> parse_public_key(std::string_view text) {
    vesk_client_core::crypto::init_sodium();
    text = trim(text);
    if (text.starts_with("untrusted comment:")) {
        return key_from_file(text);
    }
    // What is left is base64 in either case: of a whole key file or of the bare key. Decoding it
    // once and looking for the comment tells them apart; a bare key is then decoded again, with
    // its size checked, by key_from_line.
    auto bytes = decode_base64(text);
    if (!bytes) {
        return malformed_key();
    }
    // A view into bytes, which lives until the return; the PublicKey made from it holds copies.
    std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (decoded.starts_with("untrusted comment:")) {
        return key_from_file(decoded);
    }
    return key_from_line(text);
}

Outcome<Signature> parse_signature(std::string_view text) {
    vesk_client_core::crypto::init_sodium();
    std::vector<std::string_view> file = lines(text);
    // Exactly four lines: one final line feed is accepted, but a blank line after it counts as a
    // fifth and is refused, unlike in a public key file.
    if (file.size() != 4 || !file[0].starts_with(untrusted_prefix) ||
        !file[2].starts_with(trusted_prefix)) {
        return malformed_signature();
    }
    // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    auto head = decode_base64(file[1], 74);
    auto tail = decode_base64(file[3], 64);
    if (!head || !tail || (*head)[0] != 'E' || ((*head)[1] != 'd' && (*head)[1] != 'D')) {
        return malformed_signature();
    }
    Signature signature;
    signature.prehashed = (*head)[1] == 'D';
    std::copy_n(head->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(head->begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(file[2].substr(trusted_prefix.size()));
    std::copy_n(tail->begin(), 64, signature.comment_signature.begin());
    return signature;
}

Outcome<void> verify(const PublicKey& key, const Signature& signature,
                     std::span<const std::uint8_t> message) {
    vesk_client_core::crypto::init_sodium();
    // Compared first so that a package signed with a different key gets a message naming both ids
    // rather than a plain mismatch.
    if (signature.key_id != key.key_id) {
        return Failure{"the update is signed by another key (key id " +
                       key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) +
                       ")"};
    }
    // Declared outside the branch because signed_bytes may point at it until the signature check
    // below. BYTES_MAX is 64, the hash length that the prehashed form signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> signed_bytes = message;
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr,
                           0);
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                    signed_bytes.size(), key.key.data()) != 0) {
        return Failure{"the update's signature does not match the downloaded package"};
    }
    // Rebuilds what the second signature covers: the 64 signature bytes, then the comment text
    // without its "trusted comment: " prefix. This ties the comment to this one signature, so a
    // comment from another signature file fails.
    std::vector<std::uint8_t> comment(signature.signature.begin(), signature.signature.end());
    comment.insert(comment.end(), signature.trusted_comment.begin(),
                   signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.comment_signature.data(), comment.data(),
                                    comment.size(), key.key.data()) != 0) {
        return Failure{"the update's trusted comment does not match its signature"};
    }
    return {};
}

}  // namespace vesk_shell::updater

#pragma once

// The user's keys: an X25519 pair for sealing messages and an Ed25519 pair
// whose public key is the user's address, with the signed authorisations that
// the client sends to relays.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/secret.hpp"
#include "core/value/json.hpp"
#include "core/value/record.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::crypto {

// An Ed25519 signing key (the seed followed by the public key, as libsodium
// holds it), wiped when released.
class SigningKey {
  public:
    std::span<const std::uint8_t, 32> public_key() const noexcept {
        return std::span<const std::uint8_t, 32>(pair_.data() + 32, 32);
    }
    // The deterministic Ed25519 signature as 86 base64url characters.
    std::string sign(std::span<const std::uint8_t> message) const;

  private:
    friend struct Identity;
    FixedSecret<64> pair_;
};

struct Identity {
    // Four base64url texts, in this order (also the JSON member order).
    SecretBuffer encryption_public_key;  // X25519, 32 bytes
    SecretBuffer encryption_secret_key;  // X25519, the 32 raw bytes, not clamped
    SecretBuffer identity_public_key;    // Ed25519, 32 bytes: the user's address
    SecretBuffer identity_secret_key;    // Ed25519 seed followed by the public key, 64 bytes

    // Derives both key pairs from a seed of any length; never fails.
    static Identity from_seed(std::span<const std::uint8_t> seed);
    // from_seed over the UTF-8 bytes of the text, unchanged; the text's storage
    // is then wiped and released.
    static Identity from_owned_seed(std::string&& seed);
    // from_seed over 32 bytes of the system's random source; InvalidIdentity
    // when the source fails.
    static Result<Identity> generate();

    // The signing key held by an identitySecretKey text: InvalidEncoding unless
    // it is 64 canonical bytes, InvalidIdentity unless its second half is the
    // public key of its first.
    static Result<SigningKey> signing_key(std::string_view identity_secret_key);

    // Whether the four texts hold together (InvalidEncoding, InvalidIdentity).
    Result<void> validate() const;
    // validate, then the signing key it derived along the way.
    Result<SigningKey> validated_signing_key() const;

    // The 86-character signature of the message by this identity.
    Result<std::string> sign(std::span<const std::uint8_t> message) const;

    // The data of a "pollEnvelopes" request.
    Result<json::Value> poll_data(std::uint64_t timestamp, std::string_view relay_public_key,
                                  std::string_view nonce) const;
    // The data of an "acknowledgeEnvelope" request.
    Result<json::Value> acknowledgement(std::string_view message_id, std::uint64_t timestamp) const;

    // The keychain secret: the JSON object of the four members, without
    // whitespace, written into wiping storage.
    SecretBuffer to_json_text() const;
    // Reads the object or four-string array form from a whole JSON text. No
    // unwiped copy of the member values is left behind.
    static json::Parsed<Identity> from_json_text(std::string_view text);

    friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace vesk_client_core::crypto

namespace vesk_client_core::json {

// A wiping text read from a JSON string. It has no writer: a json::Value
// would copy the text into storage that is never wiped, so neither a secret
// nor a record holding one (an Identity) can be written through the generic
// record writer; the keychain form is Identity::to_json_text.
template <>
struct Codec<crypto::SecretBuffer> {
    static Parsed<crypto::SecretBuffer> read(const Value& v);
};

template <>
struct RecordTraits<crypto::Identity> {
    using R = crypto::Identity;
    static constexpr std::string_view name = "struct Identity";
    static constexpr auto fields =
        std::make_tuple(field("encryptionPublicKey", &R::encryption_public_key),
                        field("encryptionSecretKey", &R::encryption_secret_key),
                        field("identityPublicKey", &R::identity_public_key),
                        field("identitySecretKey", &R::identity_secret_key));
};

}  // namespace vesk_client_core::json

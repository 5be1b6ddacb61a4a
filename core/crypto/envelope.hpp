#pragma once

// One encrypted one-to-one message as relays carry it: sealed for the
// recipient with a key of both parties' X25519 keys and signed by the sender.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/identity.hpp"
#include "core/value/record.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::crypto {

struct Envelope {
    std::string to;          // recipient's identityPublicKey
    std::string from;        // sender's identityPublicKey
    std::string ciphertext;  // base64url: 16-byte tag, then the encrypted message
    std::string nonce;       // base64url of 24 bytes
    std::uint64_t timestamp = 0;
    std::string message_id;
    std::string signature;  // by `from` over signed_bytes

    // The longest message that encrypt seals.
    static constexpr std::size_t max_message_bytes = 8176;

    // The canonical JSON text of the object of every member but the signature.
    std::string signed_bytes() const;

    // Seals and signs a message: InvalidIdentity or InvalidEncoding for a sender
    // identity that does not validate, InvalidEncoding for a `to` that is not a
    // 32-byte key text, InvalidEnvelope for a timestamp beyond the valid range,
    // a message over max_message_bytes or an empty message id, InvalidEncoding
    // for a recipient key that gives no shared key.
    static Result<Envelope> encrypt(const Identity& sender, std::string_view to,
                                    std::string_view recipient_encryption_key,
                                    std::span<const std::uint8_t> message, std::uint64_t timestamp,
                                    std::string message_id,
                                    std::span<const std::uint8_t, 24> nonce);

    // Checks and opens an envelope addressed to the recipient: InvalidEnvelope
    // for another addressee, a timestamp beyond the valid range or an empty
    // message id; then the errors of verify for the signature by `from`; then
    // InvalidEncoding for a sender key that gives no shared key or a malformed
    // nonce or ciphertext; DecryptionFailed for a box that does not open. The
    // message bytes become text, ill-formed UTF-8 replaced by U+FFFD.
    Result<std::string> decrypt(const Identity& recipient,
                                std::string_view sender_encryption_key) const;

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace vesk_client_core::crypto

namespace vesk_client_core::json {

template <>
struct RecordTraits<crypto::Envelope> {
    using R = crypto::Envelope;
    static constexpr std::string_view name = "struct Envelope";
    static constexpr auto fields = std::make_tuple(
        field("to", &R::to), field("from", &R::from), field("ciphertext", &R::ciphertext),
        field("nonce", &R::nonce), field("timestamp", &R::timestamp),
        field("messageId", &R::message_id), field("signature", &R::signature));
};

}  // namespace vesk_client_core::json

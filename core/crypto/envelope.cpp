/*
 * Seals a message for one recipient and opens it again. encrypt checks its inputs, derives a
 * shared key, boxes the message, fills the fields and signs them last; decrypt verifies the
 * signature before it derives the key and opens the box. Both depend on signed_bytes giving the
 * same text for the same fields.
 */
#include "core/crypto/envelope.hpp"

#include <sodium.h>

#include "core/crypto/codec.hpp"
#include "core/crypto/shared_key.hpp"
#include "core/crypto/utf8.hpp"
#include "core/value/model.hpp"

namespace vesk_client_core::crypto {

std::string Envelope::signed_bytes() const {
    // The canonical text of {to, from, ciphertext, nonce, timestamp, messageId}:
    // no member name is an array index, so the members stay in this order.
    std::string out;
    // Names, punctuation and quotes take 74 characters, so 96 leaves 22 for the timestamp. Strings
    // with escapes can outgrow this, and the appends then reallocate.
    out.reserve(to.size() + from.size() + ciphertext.size() + nonce.size() + message_id.size() +
                96);
    out.append("{\"to\":");
    json::write_string(to, out);
    out.append(",\"from\":");
    json::write_string(from, out);
    out.append(",\"ciphertext\":");
    json::write_string(ciphertext, out);
    out.append(",\"nonce\":");
    json::write_string(nonce, out);
    out.append(",\"timestamp\":");
    json::stringify_to(json::Value(timestamp), out);
    out.append(",\"messageId\":");
    json::write_string(message_id, out);
    out.push_back('}');
    return out;
}

Result<Envelope> Envelope::encrypt(const Identity& sender, std::string_view to,
                                   std::string_view recipient_encryption_key,
                                   std::span<const std::uint8_t> message, std::uint64_t timestamp,
                                   std::string message_id,
                                   std::span<const std::uint8_t, 24> nonce) {
    // This checks all four texts of the sender, so the `from` written below is the key that
    // verifies the signature.
    VESK_TRY_ASSIGN(const SigningKey signing_key, sender.validated_signing_key());
    if (!decodes_to(to, crypto_sign_PUBLICKEYBYTES)) {
        return Error::InvalidEncoding;
    }
    if (timestamp > model::max_timestamp || message.size() > max_message_bytes ||
        message_id.empty()) {
        return Error::InvalidEnvelope;
    }
    VESK_TRY_ASSIGN(const SharedKey key,
                    shared_key(sender.encryption_secret_key.view(), recipient_encryption_key));

    // The tag comes ahead of the encrypted bytes, so the box is 16 bytes longer than the message:
    // at most 8176 + 16 = 8192. The nonce must not repeat under one shared key.
    std::vector<std::uint8_t> box(crypto_secretbox_MACBYTES + message.size());
    if (crypto_secretbox_easy(box.data(), message.data(), message.size(), nonce.data(),
                              key.data()) != 0) {
        return Error::InvalidEnvelope;
    }
    Envelope envelope;
    envelope.to = std::string(to);
    envelope.from = std::string(sender.identity_public_key.view());
    envelope.ciphertext = encode(box);
    envelope.nonce = encode(nonce);
    envelope.timestamp = timestamp;
    envelope.message_id = std::move(message_id);
    envelope.signature = signing_key.sign(as_bytes(envelope.signed_bytes()));
    return envelope;
}

Result<std::string> Envelope::decrypt(const Identity& recipient,
                                      std::string_view sender_encryption_key) const {
    if (to != recipient.identity_public_key.view() || timestamp > model::max_timestamp ||
        message_id.empty()) {
        return Error::InvalidEnvelope;
    }
    VESK_TRY(verify(as_bytes(signed_bytes()), signature, from));
    VESK_TRY_ASSIGN(const SharedKey key,
                    shared_key(recipient.encryption_secret_key.view(), sender_encryption_key));
    VESK_TRY_ASSIGN(const auto nonce_bytes, decode_fixed<crypto_secretbox_NONCEBYTES>(nonce));
    VESK_TRY_ASSIGN(const Bytes box, decode(ciphertext));
    // Sizes are unsigned, so a box shorter than its tag must be caught before the subtraction
    // below; one of exactly 16 bytes holds the empty message.
    if (box.size() < crypto_secretbox_MACBYTES) {
        return Error::DecryptionFailed;
    }
    SecretBuffer plain(box.size() - crypto_secretbox_MACBYTES);
    // The sender's encryption key is not among the signed fields; a wrong one gives another shared
    // key, and the tag check fails here.
    if (crypto_secretbox_open_easy(plain.data(), box.data(), box.size(), nonce_bytes.data(),
                                   key.data()) != 0) {
        return Error::DecryptionFailed;
    }
    return utf8_lossy(plain.bytes());
}

}  // namespace vesk_client_core::crypto

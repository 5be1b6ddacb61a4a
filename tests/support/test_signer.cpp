/*
 * Makes the signed JSON that a test client sends to a relay. Each signer holds its own random
 * Ed25519 key pair, made in the constructor, and signs the exact text that json::stringify gives,
 * so a change in member order, value type or array length changes the signature. The free
 * functions at the end wrap such data in a request and turn it into the line that goes on the
 * wire.
 */
#include "tests/support/test_signer.hpp"

#include <sodium.h>

#include <stdexcept>

#include "core/crypto/codec.hpp"

namespace vesk_client_core::test_support {

TestSigner::TestSigner() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and later signers can be built in the same process.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium unavailable");
    }
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    public_text_ = crypto::encode(public_key_);
}

TestSigner::~TestSigner() {
    // A plain memset before destruction could be optimised away; sodium_memzero is not.
    sodium_memzero(secret_key_.data(), secret_key_.size());
}

std::string TestSigner::sign(std::string_view message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    // The length output may be null because a detached Ed25519 signature always has
    // crypto_sign_BYTES (64) bytes.
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return crypto::encode(signature);
}

json::Value TestSigner::envelope(const std::string& to, const std::string& message_id,
                                 std::uint64_t timestamp) const {
    // Fixed bytes, the rest zero: nothing is encrypted here, only the signature is computed.
    const std::array<std::uint8_t, 24> nonce{1, 2, 3};
    const std::array<std::uint8_t, 20> box{4, 5, 6};
    json::Object signed_part{
        {"to", json::Value(to)},
        {"from", json::Value(public_text_)},
        {"ciphertext", json::Value(crypto::encode(box))},
        {"nonce", json::Value(crypto::encode(nonce))},
        {"timestamp", json::Value(timestamp)},
        {"messageId", json::Value(message_id)},
    };
    const std::string signature = sign(json::stringify(signed_part));
    // Appended after signing, so the signature covers the six members above in that order and not
    // itself.
    signed_part.append("signature", json::Value(signature));
    return signed_part;
}

json::Value TestSigner::poll_data(const std::string& relay_key, const std::string& nonce,
                                  std::uint64_t timestamp) const {
    // The two signatures differ only in the purpose; the three nulls are part of the signed text.
    auto retrieval = [&](std::string_view purpose) {
        return sign(json::stringify(
            json::Array{json::Value("vesk-envelope-retrieval-v2"), json::Value(purpose),
                        json::Value(public_text_), json::Value(relay_key), json::Value(nonce),
                        json::Value(timestamp), nullptr, nullptr, nullptr}));
    };
    return json::Object{
        {"version", json::Value(2)},
        {"to", json::Value(public_text_)},
        {"signature", json::Value(retrieval("poll"))},
        {"delegationSignature", json::Value(retrieval("search"))},
        {"timestamp", json::Value(timestamp)},
        {"relayPublicKey", json::Value(relay_key)},
        {"nonce", json::Value(nonce)},
    };
}

json::Value TestSigner::acknowledgement(const std::string& message_id,
                                        std::uint64_t timestamp) const {
    const std::string signature = sign(
        json::stringify(json::Array{json::Value("acknowledgeEnvelope"), json::Value(public_text_),
                                    json::Value(message_id), json::Value(timestamp)}));
    return json::Object{
        {"to", json::Value(public_text_)},
        {"messageId", json::Value(message_id)},
        {"timestamp", json::Value(timestamp)},
        {"signature", json::Value(signature)},
    };
}

json::Value relay_request(std::string_view type, json::Value data, std::string_view request_id,
                          std::string_view target_key) {
    return json::Object{
        {"type", json::Value(type)},
        {"data", std::move(data)},
        {"requestId", json::Value(request_id)},
        {"targetPublicKey", json::Value(target_key)},
    };
}

json::Value handshake_request(std::string_view challenge) {
    // The challenge goes in twice, as request id and as data, and no target key is named.
    return json::Object{
        {"type", json::Value("clientIdentityRequest")},
        {"requestId", json::Value(challenge)},
        {"data", json::Object{{"challenge", json::Value(challenge)}}},
    };
}

std::string request_line(const json::Value& request) {
    // JSON escapes line breaks inside strings, so the only raw newline is the one that ends the
    // request.
    return json::stringify(request) + "\n";
}

}  // namespace vesk_client_core::test_support

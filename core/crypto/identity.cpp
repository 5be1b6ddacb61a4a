/*
 * Derives a user's two key pairs from a seed, checks that stored key texts belong together, and
 * signs messages and relay requests with them. Keys are kept as base64url texts, so each signature
 * starts by decoding the secret text through signing_key, which rebuilds the pair from its seed
 * half. validated_signing_key adds the checks of both public texts; sign, poll_data and
 * acknowledgement use signing_key alone.
 */
#include "core/crypto/identity.hpp"

#include <sodium.h>

#include "core/crypto/codec.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sodium.hpp"
#include "core/value/model.hpp"

namespace vesk_client_core::crypto {

namespace {

// SHA-256 of the seed followed by a domain text, written into `out`.
void hash_with_domain(std::span<const std::uint8_t> seed, std::string_view domain,
                      FixedSecret<crypto_hash_sha256_BYTES>& out) {
    // Feeding the two parts one after the other avoids a joined copy of seed and domain that would
    // need wiping too.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, seed.data(), seed.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(domain.data()),
                              domain.size());
    crypto_hash_sha256_final(&state, out.data());
    // The state is computed from the seed, so it is treated as secret like the seed itself.
    wipe(&state, sizeof state);
}

// The canonical text of the retrieval authorisation for one purpose.
std::string retrieval_text(std::string_view purpose, std::string_view identity_key,
                           std::string_view relay_key, std::string_view nonce,
                           std::uint64_t timestamp) {
    // Position gives each element its meaning, and the three default values at the end are part of
    // the signed text: dropping or reordering any element changes the signature.
    return json::stringify(json::Value(
        json::Array{json::Value("vesk-envelope-retrieval-v2"), json::Value(purpose),
                    json::Value(identity_key), json::Value(relay_key), json::Value(nonce),
                    json::Value(timestamp), json::Value(), json::Value(), json::Value()}));
}

}  // namespace

std::string SigningKey::sign(std::span<const std::uint8_t> message) const {
    // An Ed25519 signature is always 64 bytes, so the length output is passed as null; encoded,
    // that is (64 * 4 + 2) / 3 = 86 characters.
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), pair_.data());
    return encode(signature);
}

Identity Identity::from_seed(std::span<const std::uint8_t> seed) {
    init_sodium();
    FixedSecret<crypto_hash_sha256_BYTES> encryption_seed;
    FixedSecret<crypto_hash_sha256_BYTES> identity_seed;
    // The domain text makes two unrelated secrets out of one seed. Changing either text would give
    // every existing seed a different identity.
    hash_with_domain(seed, "encryption", encryption_seed);
    hash_with_domain(seed, "identity", identity_seed);

    // X25519: the secret is the hash itself; the base multiplication clamps a
    // copy of it. The base point never gives the all-zero result it reports.
    FixedSecret<crypto_scalarmult_curve25519_BYTES> encryption_public;
    [[maybe_unused]] const int never_zero =
        crypto_scalarmult_curve25519_base(encryption_public.data(), encryption_seed.data());

    FixedSecret<crypto_sign_PUBLICKEYBYTES> identity_public;
    FixedSecret<crypto_sign_SECRETKEYBYTES> identity_pair;  // the seed, then the public key
    crypto_sign_seed_keypair(identity_public.data(), identity_pair.data(), identity_seed.data());

    // Each text is encoded straight into wiping storage. The three 32-byte values become 43
    // characters each and the 64-byte pair becomes 86.
    Identity identity;
    identity.encryption_public_key = encode_secret(encryption_public.span());
    identity.encryption_secret_key = encode_secret(encryption_seed.span());
    identity.identity_public_key = encode_secret(identity_public.span());
    identity.identity_secret_key = encode_secret(identity_pair.span());
    return identity;
}

Identity Identity::from_owned_seed(std::string&& seed) {
    // from_seed reads the text through a view, so it has to finish before the wipe. Growing to the
    // current capacity does not reallocate, so the bytes wiped are the ones that held the seed.
    Identity identity = from_seed(as_bytes(seed));
    // Wipe the whole storage, the unused capacity (or the inline buffer of a
    // short text) included, then give it back.
    seed.resize(seed.capacity());
    wipe(seed.data(), seed.size());
    std::string().swap(seed);
    return identity;
}

Result<Identity> Identity::generate() {
    init_sodium();
    FixedSecret<32> seed;
    // A failed source ends here, so no identity is ever derived from a seed that was not filled.
    if (!fill_random(seed.span())) {
        return Error::InvalidIdentity;
    }
    return from_seed(seed.span());
}

Result<SigningKey> Identity::signing_key(std::string_view identity_secret_key) {
    init_sodium();
    FixedSecret<crypto_sign_SECRETKEYBYTES> decoded;
    VESK_TRY(decode_exact(identity_secret_key, decoded.span()));
    SigningKey key;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> derived{};
    // Only the first 32 decoded bytes are read as the seed. The returned key holds the pair
    // rebuilt from them, not the decoded bytes, and the second half serves just for the comparison
    // below.
    crypto_sign_seed_keypair(derived.data(), key.pair_.data(), decoded.data());
    // A second half equal to the derived public key is a curve point by
    // construction, so the comparison is the whole check.
    if (sodium_memcmp(decoded.data() + crypto_sign_SEEDBYTES, derived.data(), derived.size()) !=
        0) {
        return Error::InvalidIdentity;
    }
    return key;
}

Result<void> Identity::validate() const {
    // The derived key is dropped at once; only the error, if there is one, reaches the caller.
    VESK_TRY(validated_signing_key());
    return ok();
}

Result<SigningKey> Identity::validated_signing_key() const {
    VESK_TRY_ASSIGN(SigningKey key, signing_key(identity_secret_key.view()));
    FixedSecret<crypto_scalarmult_curve25519_SCALARBYTES> secret;
    VESK_TRY(decode_exact(encryption_secret_key.view(), secret.span()));
    // The public texts are never decoded: the derived key is encoded and compared as text. A
    // malformed public text therefore gives InvalidIdentity, while a malformed secret text gives
    // InvalidEncoding.
    if (encode(key.public_key()) != identity_public_key.view()) {
        return Error::InvalidIdentity;
    }
    std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> derived{};
    // The multiplication clamps its own copy of the secret, as in from_seed, so the unclamped
    // stored bytes lead to the same public key again.
    if (crypto_scalarmult_curve25519_base(derived.data(), secret.data()) != 0 ||
        encode(derived) != encryption_public_key.view()) {
        return Error::InvalidIdentity;
    }
    return key;
}

Result<std::string> Identity::sign(std::span<const std::uint8_t> message) const {
    // The secret text is decoded and the pair derived on every call, which is why poll_data
    // fetches the key once for its two signatures.
    VESK_TRY_ASSIGN(const SigningKey key, signing_key(identity_secret_key.view()));
    return key.sign(message);
}

Result<json::Value> Identity::poll_data(std::uint64_t timestamp, std::string_view relay_public_key,
                                        std::string_view nonce) const {
    if (timestamp > model::max_timestamp) {
        return Error::InvalidEnvelope;
    }
    // Both signatures come from the same key; "poll" is signed first.
    VESK_TRY_ASSIGN(const SigningKey key, signing_key(identity_secret_key.view()));
    // The two signed texts differ only in their purpose, so neither signature verifies in place of
    // the other.
    const std::string_view me = identity_public_key.view();
    std::string poll =
        key.sign(as_bytes(retrieval_text("poll", me, relay_public_key, nonce, timestamp)));
    std::string search =
        key.sign(as_bytes(retrieval_text("search", me, relay_public_key, nonce, timestamp)));
    // The key, relay, nonce and timestamp are sent exactly as signed, because the receiver needs
    // the same values to rebuild both texts.
    json::Object data;
    data.append("version", json::Value(2));
    data.append("to", json::Value(me));
    data.append("signature", json::Value(std::move(poll)));
    data.append("delegationSignature", json::Value(std::move(search)));
    data.append("timestamp", json::Value(timestamp));
    data.append("relayPublicKey", json::Value(relay_public_key));
    data.append("nonce", json::Value(nonce));
    return json::Value(std::move(data));
}

Result<json::Value> Identity::acknowledgement(std::string_view message_id,
                                              std::uint64_t timestamp) const {
    if (timestamp > model::max_timestamp) {
        return Error::InvalidEnvelope;
    }
    const std::string_view me = identity_public_key.view();
    // The operation name opens the signed array, which keeps this text distinct from the retrieval
    // texts signed with the same key.
    const std::string text =
        json::stringify(json::Value(json::Array{json::Value("acknowledgeEnvelope"), json::Value(me),
                                                json::Value(message_id), json::Value(timestamp)}));
    VESK_TRY_ASSIGN(std::string signature, sign(as_bytes(text)));
    json::Object data;
    data.append("to", json::Value(me));
    data.append("messageId", json::Value(message_id));
    data.append("timestamp", json::Value(timestamp));
    data.append("signature", json::Value(std::move(signature)));
    return json::Value(std::move(data));
}

}  // namespace vesk_client_core::crypto

namespace vesk_client_core::json {

// For Identity::from_json_text the strings read here are only placeholders such as "0", the index
// of a value already decoded into wiping storage, which then replaces the placeholder.
Parsed<crypto::SecretBuffer> Codec<crypto::SecretBuffer>::read(const Value& v) {
    if (!v.is_string()) {
        return invalid_type(v, "a string");
    }
    return crypto::SecretBuffer(std::string_view(v.as_string()));
}

}  // namespace vesk_client_core::json

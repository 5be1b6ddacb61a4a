/*
 * Derives a symmetric key by chaining three steps: X25519 over the decoded keys, HSalsa20, then
 * SHA-256. The secret key and both intermediate results sit in FixedSecret, so they are wiped on
 * every return path, early errors included.
 */
#include "core/crypto/shared_key.hpp"

#include <sodium.h>

#include "core/crypto/codec.hpp"
#include "core/crypto/sodium.hpp"

namespace vesk_client_core::crypto {

Result<SharedKey> shared_key(std::string_view own_secret_key, std::string_view peer_public_key) {
    init_sodium();
    FixedSecret<crypto_scalarmult_curve25519_SCALARBYTES> secret;
    VESK_TRY(decode_exact(own_secret_key, secret.span()));
    std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> peer{};
    VESK_TRY(decode_exact(peer_public_key, peer));
    FixedSecret<crypto_scalarmult_curve25519_BYTES> shared;
    // libsodium reports the all-zero result of a small-order peer key.
    if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer.data()) != 0) {
        return Error::InvalidEncoding;
    }
    static constexpr std::array<std::uint8_t, crypto_core_hsalsa20_INPUTBYTES> zero{};
    FixedSecret<crypto_core_hsalsa20_OUTPUTBYTES> box_key;
    // The null last argument selects Salsa20's standard constant; both parties need the same
    // constant and zero input to reach equal keys.
    crypto_core_hsalsa20(box_key.data(), zero.data(), shared.data(), nullptr);
    SharedKey key;
    crypto_hash_sha256(key.data(), box_key.data(), box_key.size());
    return key;
}

}  // namespace vesk_client_core::crypto

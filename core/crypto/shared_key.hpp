#pragma once

// The symmetric key of two parties' X25519 keys.

#include <string_view>

#include "core/crypto/secret.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::crypto {

using SharedKey = FixedSecret<32>;

// SHA-256 of NaCl's box key (HSalsa20 of the X25519 shared secret). Both
// parties get the same key, each from its own secret and the other's public
// key. InvalidEncoding for a text that is not 32 canonical bytes, and for a
// peer key of small order, whose shared secret would be all zeros and the key
// a public constant.
Result<SharedKey> shared_key(std::string_view own_secret_key, std::string_view peer_public_key);

}  // namespace vesk_client_core::crypto

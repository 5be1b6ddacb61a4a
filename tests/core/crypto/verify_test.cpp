/*
 * Tests Ed25519 signing and verification against published vectors and against signatures built by
 * hand. Forger recomputes the secret scalar of the first vector and uses it to make signatures
 * that satisfy the curve equation in unusual ways, so that a refusal must come from a stricter
 * rule. The tests then fix which error each bad key or signature gives, in which order the checks
 * run, and which points count as keys. Keys and signatures go to verify() as base64url text, while
 * the constants here are hex.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "core/crypto/codec.hpp"
#include "core/crypto/identity.hpp"
#include "core/crypto/sodium.hpp"
#include "tests/core/crypto/helpers.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::crypto {
namespace {

using testing::b64;
using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;

// RFC 8032, section 7.1, tests 1 to 3.
struct Rfc8032Case {
    // All four fields are hex text; an empty message stands for zero bytes.
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
};
constexpr Rfc8032Case rfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
     "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(CryptoVerify, Rfc8032KnownAnswers) {
    for (const Rfc8032Case& c : rfc8032) {
        // Signing through the identity's key format (seed followed by public key).
        const std::string secret = b64(test_support::concat({c.seed, c.public_key}));
        // The two hex texts joined are 128 digits, so the secret is the base64url form of 64
        // bytes.
        const auto key = Identity::signing_key(secret);
        ASSERT_TRUE(key) << c.public_key;
        EXPECT_EQ(to_hex(key->public_key()), c.public_key);
        // Ed25519 signatures are deterministic: the nonce comes from the key and the message, so
        // the result can be compared with the vector byte for byte.
        EXPECT_EQ(key->sign(from_hex(c.message)), b64(c.signature));
        EXPECT_TRUE(verify(from_hex(c.message), b64(c.signature), b64(c.public_key)));
    }
}

// The three scalars of a signature under the first RFC key, for building
// signatures that honest signers never make.
struct Forger {
    std::array<std::uint8_t, 32> a{};  // the secret scalar, reduced
    std::array<std::uint8_t, 32> public_key{};

    // Repeats the key derivation of Ed25519: hash the seed, clamp the lower half and take it as
    // the scalar. It calls libsodium, so the tests run init_sodium() before they create a Forger.
    Forger() {
        const auto seed = from_hex(rfc8032[0].seed);
        std::array<std::uint8_t, 64> h{};
        crypto_hash_sha512(h.data(), seed.data(), seed.size());
        // Clamping: the lowest three bits are cleared, which makes the scalar a multiple of 8, the
        // top bit is cleared and the one below it is set.
        h[0] &= 248;
        h[31] &= 127;
        h[31] |= 64;
        // The reduction reads all 64 bytes as one little-endian number. The upper half of the hash
        // is not part of the scalar, so it must be zero or it would change the result.
        std::fill(h.begin() + 32, h.end(), 0);
        crypto_core_ed25519_scalar_reduce(a.data(), h.data());
        const auto pk = from_hex(rfc8032[0].public_key);
        std::copy(pk.begin(), pk.end(), public_key.begin());
    }

    // k = SHA-512(R || A || M) mod L.
    static std::array<std::uint8_t, 32> challenge(std::span<const std::uint8_t> r,
                                                  std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> message) {
        // Feeding the three parts one after another hashes their concatenation, so their order
        // here must be R, key, message as in the standard.
        crypto_hash_sha512_state state;
        crypto_hash_sha512_init(&state);
        crypto_hash_sha512_update(&state, r.data(), r.size());
        crypto_hash_sha512_update(&state, key.data(), key.size());
        crypto_hash_sha512_update(&state, message.data(), message.size());
        std::array<std::uint8_t, 64> h{};
        crypto_hash_sha512_final(&state, h.data());
        std::array<std::uint8_t, 32> k{};
        crypto_core_ed25519_scalar_reduce(k.data(), h.data());
        return k;
    }

    // A signature R || S with S = r + k a over `key` (which need not be A).
    std::string sign_with(std::span<const std::uint8_t, 32> r_point,
                          std::span<const std::uint8_t, 32> r_scalar,
                          std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> message) const {
        // The challenge is taken over the given key, but the scalar is still that of A. For
        // another key the signature verifies only if the difference between the two points
        // vanishes when multiplied by k.
        const auto k = challenge(r_point, key, message);
        std::array<std::uint8_t, 32> ka{};
        std::array<std::uint8_t, 64> sig{};
        crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
        std::copy(r_point.begin(), r_point.end(), sig.begin());
        // Writes S into the second half, after R. The scalar functions reduce modulo L, so S is in
        // its canonical range.
        crypto_core_ed25519_scalar_add(sig.data() + 32, r_scalar.data(), ka.data());
        return encode(sig);
    }
};

// A point of order 8.
constexpr const char* order8 = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";
// The neutral element of the curve, x = 0 and y = 1, with y stored lowest byte first.
constexpr const char* identity_point =
    "0100000000000000000000000000000000000000000000000000000000000000";

TEST(CryptoVerify, ErrorOrderAndStrictness) {
    init_sodium();
    const auto message = bytes_of("vesk");
    const Forger forger;
    const std::string key = encode(forger.public_key);
    const std::string seed_and_key =
        b64(test_support::concat({rfc8032[0].seed, rfc8032[0].public_key}));
    const std::string good = Identity::signing_key(seed_and_key).value().sign(message);
    const std::string malformed = "not base64url!";

    // S + L: the same signature with a non-reduced S.
    auto raw = *decode(good);
    static constexpr std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                               0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Adds L to S, bytes 32 to 63 of the signature, from the lowest byte up. For example 0x20 +
    // 0xed = 0x10d stores 0x0d and carries 1. Nothing is lost at the top: S is below L, so the sum
    // is below 2L and fits in 32 bytes.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        carry += raw[32 + i] + order[i];
        raw[32 + i] = static_cast<std::uint8_t>(carry);
        carry >>= 8;
    }
    const std::string s_plus_l = encode(raw);

    // R of small order (the identity), S chosen so that [S]B - [k]A = R holds.
    std::array<std::uint8_t, 32> identity_r{};
    identity_r[0] = 1;
    const std::array<std::uint8_t, 32> zero{};
    // With r = 0 the helper gives S = k a, so [S]B and [k]A cancel out to the identity, which is
    // R. The equation holds, and only the rule against an R of small order can refuse it.
    const std::string small_r = forger.sign_with(identity_r, zero, forger.public_key, message);

    // The small-order key A = identity with R = identity and S = 0 satisfies
    // the cofactorless equation for every message.
    const std::string small_key = b64(identity_point);
    const std::string identity_signature = encode(
        std::vector<std::uint8_t>({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A key that is no curve point: y = 2 has no x.
    const std::string no_point =
        b64("0200000000000000000000000000000000000000000000000000000000000000");

    std::string bad_bits = key;
    // The 43 characters carry 258 bits for a key of 256, which leaves two over in the last one.
    // 'B' has the value 1, or 000001, so a spare bit is not zero and strict decoding refuses the
    // text.
    bad_bits.back() = 'B';  // the last character's two spare bits set

    struct Case {
        const char* what;
        std::string signature;
        std::string key;
        Result<void> expected;
    };
    // Rows with two faults fix the order of the checks. A key without a point wins over a
    // malformed signature, so the point test comes before the signature is decoded. A malformed
    // signature wins over a small-order key, so that refusal comes later. A signature of 64 bytes
    // has 86 characters; 84 of them hold 63 bytes, and 85 is no possible length.
    const Case cases[] = {
        {"valid", good, key, ok()},
        {"key of 31 bytes", good, encode(std::span(forger.public_key).first(31)),
         Error::InvalidEncoding},
        {"key of 33 bytes", good, key + "AA", Error::InvalidEncoding},
        {"key with a line break", good, key + "\n", Error::InvalidEncoding},
        {"key with padding", good, key + "=", Error::InvalidEncoding},
        {"key with trailing bits", good, bad_bits, Error::InvalidEncoding},
        {"empty key", good, "", Error::InvalidEncoding},
        {"key of 31 bytes, malformed signature", malformed,
         encode(std::span(forger.public_key).first(31)), Error::InvalidEncoding},
        {"no curve point", good, no_point, Error::InvalidSignature},
        {"no curve point, malformed signature", malformed, no_point, Error::InvalidSignature},
        {"small-order key, malformed signature", malformed, small_key, Error::InvalidEncoding},
        {"small-order key", identity_signature, small_key, Error::InvalidSignature},
        {"signature of 63 bytes", good.substr(0, 84), key, Error::InvalidEncoding},
        {"signature of 85 characters", good.substr(0, 85), key, Error::InvalidEncoding},
        {"signature of 87 characters", good + "A", key, Error::InvalidEncoding},
        {"signature in the standard alphabet", std::string(86, '+'), key, Error::InvalidEncoding},
        {"empty signature", "", key, Error::InvalidEncoding},
        {"S + L", s_plus_l, key, Error::InvalidSignature},
        {"small-order R", small_r, key, Error::InvalidSignature},
        {"another key", good, b64(rfc8032[1].public_key), Error::InvalidSignature},
        {"all-zero signature", encode(std::vector<std::uint8_t>(64)), key, Error::InvalidSignature},
    };
    for (const Case& c : cases) {
        const Result<void> got = verify(message, c.signature, c.key);
        // Stops the test on a mismatch, so that error() below is read only when both results hold
        // an error.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) {
            EXPECT_EQ(got.error(), c.expected.error()) << c.what;
        }
    }
    // The key and signature are good here; only the message differs, by one letter and then by
    // being empty.
    EXPECT_EQ(verify(bytes_of("vesl"), good, key).error(), Error::InvalidSignature);
    EXPECT_EQ(verify({}, good, key).error(), Error::InvalidSignature);
}

TEST(CryptoVerify, MixedOrderKeysPassThePointTest) {
    // A' = A + T with T of order 8 is a curve point outside the prime-order
    // subgroup. The rules refuse only small-order keys, so it reaches the
    // signature check: a malformed signature is an encoding error, and a
    // signature whose challenge k is a multiple of 8 (so [k]T vanishes)
    // verifies.
    init_sodium();
    const Forger forger;
    std::array<std::uint8_t, 32> mixed{};
    // The sum must succeed before it is used: libsodium returns nonzero if an input is not a valid
    // point encoding.
    ASSERT_EQ(
        crypto_core_ed25519_add(mixed.data(), forger.public_key.data(), from_hex(order8).data()),
        0);
    // libsodium's own test also demands the prime-order subgroup and so refuses this point, while
    // decompresses_to_point() accepts it. The two are not interchangeable.
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(mixed.data()), 0);
    EXPECT_TRUE(decompresses_to_point(mixed));
    const auto message = bytes_of("mixed order");
    EXPECT_EQ(verify(message, "!", encode(mixed)).error(), Error::InvalidEncoding);

    // About one challenge in eight is a multiple of 8, so a match usually comes within a few
    // draws. Missing it 1000 times has a chance of about (7/8)^1000, near 10^-58.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::array<std::uint8_t, 32> r{};
        std::array<std::uint8_t, 32> r_point{};
        crypto_core_ed25519_scalar_random(r.data());
        // The variant without clamping is needed: clamping would change r, and R would no longer
        // be the point that belongs to the r used in S.
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r_point.data(), r.data()), 0);
        // The lowest byte comes first, so its low three bits are k mod 8: 0x18 gives 0 and is
        // used, 0x1b gives 3 and is drawn again. The key must be the mixed one, as in sign_with()
        // below, or k would differ.
        if ((Forger::challenge(r_point, mixed, message)[0] & 7) != 0) {
            continue;
        }
        EXPECT_TRUE(verify(message, forger.sign_with(r_point, r, mixed, message), encode(mixed)));
        // One match is enough, and returning here keeps the test from reaching FAIL().
        return;
    }
    FAIL() << "no challenge divisible by 8 in 1000 draws";
}

TEST(CryptoVerify, PointTestRefusesOnlyTextsWithoutAPoint) {
    init_sodium();
    // y = 0, 1 (small order), unreduced y = p + 3 and the "negative zero" of the
    // identity all decompress; y = 2 and y = 7 have no x.
    const char* points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        identity_point,
        "0100000000000000000000000000000000000000000000000000000000000080",
        "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        order8,
        rfc8032[0].public_key,
    };
    // An encoding holds y in the low 255 bits and the sign of x in the top bit, hence the final 80
    // in the third text. The prime p starts with the byte ed, so p + 3 starts with f0.
    for (const char* hex : points) {
        const auto bytes = from_hex(hex);
        EXPECT_TRUE(decompresses_to_point(std::span<const std::uint8_t, 32>(bytes.data(), 32)))
            << hex;
    }
    const char* non_points[] = {
        "0200000000000000000000000000000000000000000000000000000000000000",
        "0700000000000000000000000000000000000000000000000000000000000000",
        "0200000000000000000000000000000000000000000000000000000000000080",
    };
    // The last text is y = 2 with the sign bit set: the sign selects between two values of x and
    // cannot supply one where none exists.
    for (const char* hex : non_points) {
        const auto bytes = from_hex(hex);
        EXPECT_FALSE(decompresses_to_point(std::span<const std::uint8_t, 32>(bytes.data(), 32)))
            << hex;
    }
}

}  // namespace
}  // namespace vesk_client_core::crypto

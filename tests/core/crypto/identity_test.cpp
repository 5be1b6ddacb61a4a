/*
 * Checks how identities are derived, generated, validated and used for signing, against fixed
 * answers and against keys damaged on purpose. Seeded identities are repeatable, so the tests
 * derive two from seeds that differ in one byte and splice their parts to get keys that are well
 * formed but do not belong together. Expected errors separate text that does not decode to the
 * right length (InvalidEncoding) from keys that decode but do not match (InvalidIdentity). Signed
 * requests are checked by rebuilding the exact JSON text and verifying the signature over it.
 */
#include "core/crypto/identity.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "core/crypto/codec.hpp"
#include "core/crypto/shared_key.hpp"
#include "core/value/model.hpp"
#include "tests/core/crypto/helpers.hpp"

namespace vesk_client_core::crypto {
namespace {

using testing::b64;
using testing::bytes_of;
using testing::from_hex;

// The four texts of from_seed, computed once with an independent
// implementation of SHA-256, X25519 and Ed25519 and fixed here.
struct DerivationCase {
    std::string seed_hex;
    const char* encryption_public_key;
    const char* encryption_secret_key;
    const char* identity_public_key;
    const char* identity_secret_key;
};
// Keys are unpadded base64url: 32 bytes take 43 characters and 64 bytes take 86. The identity
// secret is the longer one because it holds a 32-byte seed followed by the 32-byte public key.
// FromSeedKnownAnswers also reads entry 3 by its index, so a new case belongs after it.
const DerivationCase derivations[] = {
    {"", "16p4MhJd0UogToyKAIu3-V7E0HoL7CVxGZHxnHADW34",
     "v4YHXOqyrzTEvwRpWTb2Uis4PO5rDTd6QQtHBJmrVIU", "FHJAGbQfIQk3BuZ81OSUm6NaSn6CEjJFU6RL-aYRYdE",
     "aJ9qYnOEx9yy3MFIflQCI-d7353NDYvooybtplsM6aQUckAZtB8hCTcG5nzU5JSbo1pKfoISMkVTpEv5phFh0Q"},
    {"7665736b", "7mJwYCnnP6JdxOB8LTspcG2Bj5XKbYFwb0kmnk25pjI",
     "urFTOv106RaL60po25C15LyNgPsw3h-RJ6T7_Ukb3yo", "y-OHD2lDls03mcp5V_kipBpIRakdOR8P2Sseyd0TAB8",
     "4DsuBCe28lC2EUfhOPsrZyzcRP8s4UJVnLYGg7CaEOrL44cPaUOWzTeZynlX-SKkGkhFqR05Hw_ZKx7J3RMAHw"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "RIj-M-7OXk4gAmEEyShMo_PfoJ1r0nFPha62DuoC42I", "gsU-BJ1cujBAGpJWbQb0wNs9epRPnJ7kdN0IKPp38hk",
     "kS4p3zJH2KblRDXVj7gm10aNUgBBkqjh0A93CSqcOgY",
     "WRw0oUARizbzHhCdJj7nvvfJzExG9d_AF0dV0IaGka6RLinfMkfYpuVENdWPuCbXRo1SAEGSqOHQD3cJKpw6Bg"},
    // The UTF-8 text "correct horse battery staple é".
    {"636f727265637420686f727365206261747465727920737461706c6520c3a9",
     "30W2p14oFt37dwemuvYFZkxnljmpiY_2xSHwAoPf9io", "s-vrCYonO5mk8pgwhzPQmY9Np54S7XQ4zvtRi0PMyys",
     "K3JhUClzM5SGbozeLVxVOb3nXb-xWisgx6Q5Nl94H_4",
     "SJ5VlC3Di38I4fKBr_r5EwH1599PgiNa6aGTnNs6rpMrcmFQKXMzlIZujN4tXFU5veddv7FaKyDHpDk2X3gf_g"},
};

// The arguments follow the field order of Identity: encryption public, encryption secret, identity
// public, identity secret. They share one type, so a swapped pair would compile and show up only
// as a failed comparison.
Identity make(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    return Identity{SecretBuffer(a), SecretBuffer(b), SecretBuffer(c), SecretBuffer(d)};
}

// The same seed gives the same identity on each call, so tests can compare results from separate
// calls. The default seed is the second entry of the derivations table, 7665736b in hex.
Identity sample(std::string_view seed = "vesk") {
    return Identity::from_seed(bytes_of(seed));
}

TEST(CryptoIdentity, FromSeedKnownAnswers) {
    for (const DerivationCase& c : derivations) {
        const Identity identity = Identity::from_seed(from_hex(c.seed_hex));
        EXPECT_EQ(identity, make(c.encryption_public_key, c.encryption_secret_key,
                                 c.identity_public_key, c.identity_secret_key))
            << "seed " << c.seed_hex;
        // Equality with the fixed texts does not run the checks of validate, so the derived keys
        // are passed through it as well.
        EXPECT_TRUE(identity.validate());
    }
    // The same derivation from the seed text, which is taken unchanged.
    const DerivationCase& text = derivations[3];
    // The escapes C3 A9 are the UTF-8 bytes of é and match the last two bytes of the hex seed.
    // Another encoding of the letter would give different keys.
    std::string seed = "correct horse battery staple \xC3\xA9";
    EXPECT_EQ(Identity::from_owned_seed(std::move(seed)),
              Identity::from_seed(from_hex(text.seed_hex)));
    // The string is read after the move on purpose. std::move alone promises nothing about what is
    // left in it, so the emptiness is checked as part of what from_owned_seed does with a secret
    // text.
    EXPECT_TRUE(seed.empty());
    // One leading space must change the keys, which shows that the seed text is not trimmed before
    // it is hashed.
    std::string padded = " correct horse battery staple \xC3\xA9";
    EXPECT_NE(Identity::from_owned_seed(std::move(padded)).identity_public_key,
              Identity::from_seed(from_hex(text.seed_hex)).identity_public_key);
    // A short seed text lives in the string's inline buffer; it is consumed too.
    std::string short_seed = "vesk";
    EXPECT_EQ(Identity::from_owned_seed(std::move(short_seed)), sample("vesk"));
    EXPECT_TRUE(short_seed.empty());
}

// The seeds end in 6b and 6c. Each key is compared separately, because an inequality of whole
// identities would already hold if a single field differed.
TEST(CryptoIdentity, SeedsDifferingInOneByteGiveUnrelatedKeys) {
    const Identity a = sample("vesk");
    const Identity b = sample("vesl");
    EXPECT_EQ(sample("vesk"), a);
    EXPECT_NE(a.encryption_public_key, b.encryption_public_key);
    EXPECT_NE(a.encryption_secret_key, b.encryption_secret_key);
    EXPECT_NE(a.identity_public_key, b.identity_public_key);
    // Only the seed half is compared, since the public halves differ anyway and would hide equal
    // seeds. 32 bytes are 256 bits and 43 characters carry 258, so the last character also holds
    // the top two bits of the public half.
    EXPECT_NE(a.identity_secret_key.view().substr(0, 43),
              b.identity_secret_key.view().substr(0, 43));
}

TEST(CryptoIdentity, GenerateGivesSoundDistinctIdentities) {
    const auto a = Identity::generate();
    const auto b = Identity::generate();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_TRUE(a->validate());
    EXPECT_NE(a->identity_public_key, b->identity_public_key);
    // 64 bytes are 512 bits, which need 86 base64url characters of six bits without padding.
    EXPECT_EQ(a->identity_secret_key.size(), 86u);
}

// The child reports through its exit status: 0 for the expected error, 1 for another outcome and 2
// if the filter could not be installed.
TEST(CryptoIdentity, GenerateReportsAFailingRandomSource) {
    // A child process in which getrandom(2) fails with EIO.
    (void)sample();  // libsodium is set up before the filter
    // A seccomp filter cannot be removed once installed, so it goes into a child process. In the
    // test process it would make getrandom fail for the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The program loads the system call number and compares it with getrandom. On a match it
        // jumps 0 instructions, to the return of EIO; otherwise it jumps 1, over that return to
        // the one that allows the call.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // The kernel accepts a filter from an unprivileged process only after no_new_privs is set,
        // so this order of the two calls matters.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(2);
        }
        const auto generated = Identity::generate();
        // _exit ends the child at once, without exit handlers or a flush of buffers copied from
        // the parent, and keeps it from running on into the remaining tests.
        _exit(!generated && generated.error() == Error::InvalidIdentity ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal, for instance through abort, has no exit status, so it fails here
    // before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no InvalidIdentity, 2: no filter";
}

// The secret carries its own copy of the public key, so signing_key can compare the two halves.
// Wrong content gives InvalidIdentity, while a wrong length or stray characters give
// InvalidEncoding.
TEST(CryptoIdentity, SigningKeyChecksBothHalves) {
    const Identity a = sample("vesk");
    const Identity b = sample("vesl");
    const std::string_view secret = a.identity_secret_key.view();
    const auto key = Identity::signing_key(secret);
    ASSERT_TRUE(key);
    // The public key taken from the signing key must encode to the very text stored in the
    // identity.
    EXPECT_EQ(encode(key->public_key()), a.identity_public_key.view());

    // The seed of one identity with the public key of another.
    const std::string seed_only(secret.substr(0, 43));
    auto seed_bytes = *decode(secret);
    auto other = *decode(b.identity_secret_key.view());
    // Bytes 0 to 31 stay the seed of a and bytes 32 to 63 become the public key of b. Both halves
    // are sound by themselves, so only a comparison between them can refuse this key.
    std::copy(other.begin() + 32, other.end(), seed_bytes.begin() + 32);
    EXPECT_EQ(Identity::signing_key(encode(seed_bytes)).error(), Error::InvalidIdentity);
    // A second half that is no curve point.
    std::fill(seed_bytes.begin() + 32, seed_bytes.end(), 0);
    // Ed25519 writes a point as its y coordinate in little-endian order, so a first byte of 2
    // followed by zeros stands for y = 2.
    seed_bytes[32] = 2;
    EXPECT_EQ(Identity::signing_key(encode(seed_bytes)).error(), Error::InvalidIdentity);
    // 63 bytes encode to 84 valid characters, so it is the decoded length that is refused here and
    // not the alphabet.
    EXPECT_EQ(Identity::signing_key(encode(std::span(seed_bytes).first(63))).error(),
              Error::InvalidEncoding);
    // A trailing newline, as left by reading a key from a text file, is not skipped.
    EXPECT_EQ(Identity::signing_key(std::string(secret) + "\n").error(), Error::InvalidEncoding);
    EXPECT_EQ(Identity::signing_key(seed_only).error(), Error::InvalidEncoding);
    EXPECT_EQ(Identity::signing_key("").error(), Error::InvalidEncoding);
}

// The cases with two faults fix the order of the checks. The two halves of the identity secret
// come first, then the decoding of the encryption secret, and only then the comparison with the
// public key fields. Swapping these steps would change which error is reported.
TEST(CryptoIdentity, ValidateInOrder) {
    const Identity a = sample("vesk");
    const Identity b = sample("vesl");
    // The seed of a followed by the public key of b.
    SecretBuffer mixed = a.identity_secret_key;
    // The cut falls inside a character: the 43rd keeps the top two bits of the public key of a,
    // and the other 254 bits come from b. The assertion below confirms that the result still
    // decodes and fails as a mismatch.
    mixed.resize(43);
    mixed.append(b.identity_secret_key.view().substr(43));
    ASSERT_EQ(Identity::signing_key(mixed.view()).error(), Error::InvalidIdentity);
    // Each change works on a fresh copy of a, so the cases do not affect one another.
    const auto with = [&](auto change) {
        Identity copy = a;
        change(copy);
        return copy.validate();
    };
    struct Case {
        const char* what;
        Result<void> got;
        Result<void> expected;
    };
    // The validations run while this table is built, and the loop below only compares results. An
    // undecodable public key counts as a mismatch and gives InvalidIdentity, unlike an undecodable
    // secret, which gives InvalidEncoding.
    const Case cases[] = {
        {"sound", a.validate(), ok()},
        {"identitySecretKey of 63 bytes",
         with([](Identity& i) { i.identity_secret_key.resize(84); }), Error::InvalidEncoding},
        {"identitySecretKey of another identity",
         with([&](Identity& i) { i.identity_secret_key = b.identity_secret_key; }),
         Error::InvalidIdentity},
        {"encryptionSecretKey not base64url",
         with([](Identity& i) { i.encryption_secret_key = SecretBuffer(std::string_view("*")); }),
         Error::InvalidEncoding},
        {"encryptionSecretKey of 31 bytes",
         with([](Identity& i) { i.encryption_secret_key.resize(42); }), Error::InvalidEncoding},
        {"identitySecretKey of mixed halves and a broken encryptionSecretKey",
         with([&](Identity& i) {
             // 42 characters hold only 31 whole bytes. This fault alone would give
             // InvalidEncoding, so InvalidIdentity shows that the halves of the identity secret
             // were checked earlier.
             i.encryption_secret_key.resize(42);
             i.identity_secret_key = mixed;
         }),
         Error::InvalidIdentity},
        {"identitySecretKey of another identity and a broken encryptionSecretKey",
         with([&](Identity& i) {
             // Here the identity secret is consistent in itself and differs only from the stored
             // public key. The encoding error wins because that comparison comes after the
             // encryption secret is decoded.
             i.encryption_secret_key.resize(42);
             i.identity_secret_key = b.identity_secret_key;
         }),
         Error::InvalidEncoding},
        {"identityPublicKey of another identity",
         with([&](Identity& i) { i.identity_public_key = b.identity_public_key; }),
         Error::InvalidIdentity},
        {"encryptionPublicKey of another secret",
         with([&](Identity& i) { i.encryption_public_key = b.encryption_public_key; }),
         Error::InvalidIdentity},
        {"encryptionSecretKey of another identity",
         with([&](Identity& i) { i.encryption_secret_key = b.encryption_secret_key; }),
         Error::InvalidIdentity},
        {"encryptionPublicKey not base64url",
         with([](Identity& i) { i.encryption_public_key = SecretBuffer(std::string_view("!")); }),
         Error::InvalidIdentity},
    };
    for (const Case& c : cases) {
        // error() may be read only on a failed result, so both sides must first agree on success
        // or failure.
        ASSERT_EQ(c.got.has_value(), c.expected.has_value()) << c.what;
        if (!c.got) {
            EXPECT_EQ(c.got.error(), c.expected.error()) << c.what;
        }
    }
}

TEST(CryptoIdentity, Rfc7748KnownAnswers) {
    // Section 6.1: Alice's and Bob's key pairs and their shared secret, here
    // through the shared key (SHA-256 of HSalsa20 of the secret). NaCl's box
    // test gives HSalsa20 of this secret: 1b275564...f68389, whose SHA-256 is
    // the expected key.
    const std::string alice_secret =
        b64("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const std::string alice_public =
        b64("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const std::string bob_secret =
        b64("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const std::string bob_public =
        b64("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string expected = "xJ3QEjN5bjZCvBuYKQcO8KZOsN2RW3LsPzZXUp5fZJQ";
    // Each side combines its own secret with the public key of the other, and both must reach the
    // same key.
    EXPECT_EQ(encode(shared_key(alice_secret, bob_public)->bytes), expected);
    EXPECT_EQ(encode(shared_key(bob_secret, alice_public)->bytes), expected);

    // The public keys are X25519(secret, 9): validate accepts them as a pair.
    Identity alice = sample();
    alice.encryption_secret_key = SecretBuffer(std::string_view(alice_secret));
    alice.encryption_public_key = SecretBuffer(std::string_view(alice_public));
    EXPECT_TRUE(alice.validate());
    alice.encryption_public_key = SecretBuffer(std::string_view(bob_public));
    EXPECT_EQ(alice.validate().error(), Error::InvalidIdentity);

    // Section 5.2, first vector: the secret is used unclamped as given.
    const auto key =
        shared_key(b64("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                   b64("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
    ASSERT_TRUE(key);
    std::array<std::uint8_t, 32> box_key{};
    std::array<std::uint8_t, 32> hashed{};
    const std::array<std::uint8_t, 16> zero{};
    // The steps after X25519 are repeated here from the published shared secret: HSalsa20 with a
    // zero input block, then SHA-256. The null argument selects the standard Salsa20 constant. The
    // temporary from from_hex lives until the call ends, so its pointer stays valid.
    crypto_core_hsalsa20(
        box_key.data(), zero.data(),
        from_hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552").data(),
        nullptr);
    crypto_hash_sha256(hashed.data(), box_key.data(), box_key.size());
    EXPECT_EQ(key->bytes, hashed);
}

TEST(CryptoIdentity, SignIsDeterministicAndVerifies) {
    const Identity a = sample();
    const auto message = bytes_of("message");
    const auto signature = a.sign(message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 86u);
    // Ed25519 takes no randomness when signing, so equal messages give equal signatures.
    EXPECT_EQ(*a.sign(message), *signature);
    EXPECT_TRUE(verify(message, *signature, a.identity_public_key.view()));
    Identity broken = a;
    broken.identity_secret_key.resize(84);
    EXPECT_EQ(broken.sign(message).error(), Error::InvalidEncoding);
}

// Rebuilds the signed text byte for byte. The key, nonce and timestamp are fixed to the arguments
// PollDataSignsBothPurposes passes, so the two must change together. The quotes in the nonce
// appear here in their JSON escaped form.
std::string signed_text(std::string_view purpose, std::string_view me) {
    return std::string("[\"vesk-envelope-retrieval-v2\",\"") + std::string(purpose) + "\",\"" +
           std::string(me) + "\",\"relay key\",\"nonce \\\"1\\\"\",5,null,null,null]";
}

TEST(CryptoIdentity, PollDataSignsBothPurposes) {
    const Identity a = sample();
    const std::string_view me = a.identity_public_key.view();
    // Neither the relay key nor the nonce is checked.
    const auto data = a.poll_data(5, "relay key", "nonce \"1\"");
    ASSERT_TRUE(data);
    const json::Object& object = data->as_object();
    std::vector<std::string> names;
    for (const json::Member& m : object.members()) {
        names.push_back(m.key);
    }
    // Comparing the names as a vector checks the member order too, along with any extra or missing
    // member.
    EXPECT_EQ(names, (std::vector<std::string>{"version", "to", "signature", "delegationSignature",
                                               "timestamp", "relayPublicKey", "nonce"}));
    EXPECT_EQ(*object.find("version"), json::Value(2));
    EXPECT_EQ(object.find("to")->as_string(), me);
    EXPECT_EQ(*object.find("timestamp"), json::Value(5));
    EXPECT_EQ(object.find("relayPublicKey")->as_string(), "relay key");
    EXPECT_EQ(object.find("nonce")->as_string(), "nonce \"1\"");
    // The two signatures cover texts that differ only in the purpose, so one cannot stand in for
    // the other.
    EXPECT_TRUE(
        verify(as_bytes(signed_text("poll", me)), object.find("signature")->as_string(), me));
    EXPECT_TRUE(verify(as_bytes(signed_text("search", me)),
                       object.find("delegationSignature")->as_string(), me));

    // The limit itself is accepted, and one millisecond more is refused.
    EXPECT_TRUE(a.poll_data(model::max_timestamp, "", ""));
    EXPECT_EQ(a.poll_data(model::max_timestamp + 1, "", "").error(), Error::InvalidEnvelope);
    Identity broken = a;
    broken.identity_secret_key.resize(84);
    EXPECT_EQ(broken.poll_data(5, "", "").error(), Error::InvalidEncoding);
    // With both faults present the timestamp error is reported, so the range is checked before the
    // key is decoded.
    EXPECT_EQ(broken.poll_data(model::max_timestamp + 1, "", "").error(), Error::InvalidEnvelope);
}

TEST(CryptoIdentity, AcknowledgementSignsTheMessageId) {
    const Identity a = sample();
    const std::string_view me = a.identity_public_key.view();
    // This is the largest timestamp that passes; the same value plus one is refused at the end of
    // the test.
    const auto data = a.acknowledgement("id-1", 8640000000000000);
    ASSERT_TRUE(data);
    const json::Object& object = data->as_object();
    ASSERT_EQ(object.size(), 4u);
    EXPECT_EQ(object.members()[0].key, "to");
    EXPECT_EQ(object.members()[1].key, "messageId");
    EXPECT_EQ(object.members()[2].key, "timestamp");
    EXPECT_EQ(object.members()[3].key, "signature");
    EXPECT_EQ(object.find("to")->as_string(), me);
    EXPECT_EQ(object.find("messageId")->as_string(), "id-1");
    EXPECT_EQ(*object.find("timestamp"), json::Value(std::uint64_t{8640000000000000}));
    // The signed text starts with a fixed purpose word, followed by the key, the id and the
    // timestamp as a bare number. The member names of the object are not part of it.
    const std::string text =
        "[\"acknowledgeEnvelope\",\"" + std::string(me) + "\",\"id-1\",8640000000000000]";
    EXPECT_TRUE(verify(as_bytes(text), object.find("signature")->as_string(), me));

    EXPECT_TRUE(a.acknowledgement("", 0));  // the id is not checked
    EXPECT_EQ(a.acknowledgement("id-1", 8640000000000001).error(), Error::InvalidEnvelope);
}

}  // namespace
}  // namespace vesk_client_core::crypto

/*
 * Exercises the signed and encrypted message envelope from sealing to opening, along with the
 * shared key, the lossy UTF-8 conversion and the JSON forms it depends on. The fixture seals from
 * alice to bob with fixed inputs, and the tests then alter one part and look at the exact error.
 * Since the signature covers the other six members, a test that wants to reach a later check signs
 * the altered envelope again first. Error values matter here because they show which check
 * refused.
 */
#include "core/crypto/envelope.hpp"

#include <gtest/gtest.h>

#include "core/crypto/codec.hpp"
#include "core/crypto/shared_key.hpp"
#include "core/crypto/utf8.hpp"
#include "core/value/model.hpp"
#include "tests/core/crypto/helpers.hpp"

namespace vesk_client_core::crypto {
namespace {

using testing::b64;
using testing::bytes_of;

// Low-order X25519 public keys (and the same u-coordinates not reduced or with
// the top bit set, which X25519 ignores): each gives the all-zero secret.
const char* const small_order_keys[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
};

// The identities come from fixed seeds and the nonce is constant, so every run builds the same
// envelopes. Carol is the outsider whose keys stand in for wrong ones.
class CryptoEnvelope : public ::testing::Test {
  protected:
    const Identity alice = Identity::from_seed(bytes_of("alice"));
    const Identity bob = Identity::from_seed(bytes_of("bob"));
    const Identity carol = Identity::from_seed(bytes_of("carol"));
    const std::array<std::uint8_t, 24> nonce{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

    // The result is passed on unopened, so a test can also look at the error of a refused message,
    // as the size limit test does.
    Result<Envelope> seal(std::string_view message, std::uint64_t timestamp = 1700000000000,
                          std::string id = "m-1") const {
        return Envelope::encrypt(alice, bob.identity_public_key.view(),
                                 bob.encryption_public_key.view(), bytes_of(message), timestamp,
                                 std::move(id), nonce);
    }

    // The envelope names its sender by identity key only, so the sender's encryption key has to
    // come from the caller. Tests that need another recipient or sender key call decrypt directly.
    Result<std::string> open(const Envelope& envelope) const {
        return envelope.decrypt(bob, alice.encryption_public_key.view());
    }

    // Signs the envelope again as alice after a change.
    Envelope resigned(Envelope envelope) const {
        // The signed bytes leave the signature out, so the old one does not affect the new one.
        // Signing is done with alice's key, so the result verifies only while the from member
        // still names her.
        envelope.signature = alice.sign(as_bytes(envelope.signed_bytes())).value();
        return envelope;
    }
};

TEST_F(CryptoEnvelope, SealsAndOpens) {
    const auto envelope = seal("Bonjour \xF0\x9F\x91\x8B");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->to, bob.identity_public_key.view());
    EXPECT_EQ(envelope->from, alice.identity_public_key.view());
    EXPECT_EQ(envelope->nonce, encode(nonce));
    EXPECT_EQ(envelope->nonce.size(), 32u);
    EXPECT_EQ(envelope->timestamp, 1700000000000u);
    EXPECT_EQ(envelope->message_id, "m-1");
    EXPECT_EQ(envelope->signature.size(), 86u);
    // The box is the 16-byte authentication tag plus the message: "Bonjour " has 8 bytes and the
    // emoji 4 in UTF-8.
    EXPECT_EQ(decode(envelope->ciphertext)->size(), 16 + 12u);
    EXPECT_TRUE(verify(as_bytes(envelope->signed_bytes()), envelope->signature, envelope->from));
    EXPECT_EQ(open(*envelope).value(), "Bonjour \xF0\x9F\x91\x8B");
    // The same inputs give the same envelope.
    EXPECT_EQ(*seal("Bonjour \xF0\x9F\x91\x8B"), *envelope);
}

TEST_F(CryptoEnvelope, MessageSizeLimits) {
    const std::string longest(Envelope::max_message_bytes, 'x');
    const auto full = seal(longest);
    ASSERT_TRUE(full);
    // The limit counts the tag: 8192 bytes of box leave 8176 for the message. In base64url 8192
    // bytes take 10923 characters, which is the bound on the next line.
    EXPECT_EQ(decode(full->ciphertext)->size(), 8192u);
    EXPECT_LE(full->ciphertext.size(), 10923u);
    EXPECT_EQ(open(*full).value(), longest);
    EXPECT_EQ(seal(longest + "x").error(), Error::InvalidEnvelope);

    // An empty message is valid and gives a box holding nothing but the tag.
    const auto empty = seal("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(decode(empty->ciphertext)->size(), 16u);
    EXPECT_EQ(open(*empty).value(), "");
}

// Most calls here carry several faults at once, and the error tells which check came first. The
// order is the sender's identity, the recipient's identity key, then timestamp and message id, and
// last the recipient's encryption key.
TEST_F(CryptoEnvelope, EncryptChecksInOrder) {
    Identity broken = alice;
    // The public key no longer belongs to alice's secret key, which makes the identity
    // inconsistent although both texts are well formed.
    broken.encryption_public_key = bob.encryption_public_key;
    const std::string to(bob.identity_public_key.view());
    const std::string key(bob.encryption_public_key.view());
    const auto message = bytes_of("hi");
    const auto encrypt = [&](const Identity& sender, std::string_view t, std::string_view k,
                             std::uint64_t timestamp, std::string id) {
        return Envelope::encrypt(sender, t, k, message, timestamp, std::move(id), nonce);
    };
    // Every other checked argument is wrong as well, yet the sender's identity decides the error.
    EXPECT_EQ(encrypt(broken, "", "", model::max_timestamp + 1, "").error(),
              Error::InvalidIdentity);
    EXPECT_EQ(encrypt(alice, to + "A", "", model::max_timestamp + 1, "").error(),
              Error::InvalidEncoding);
    EXPECT_EQ(encrypt(alice, to, "", model::max_timestamp + 1, "id").error(),
              Error::InvalidEnvelope);
    // The empty key would give InvalidEncoding, so InvalidEnvelope shows that the message id is
    // checked before the key is decoded.
    EXPECT_EQ(encrypt(alice, to, "", 1, "").error(), Error::InvalidEnvelope);
    EXPECT_EQ(encrypt(alice, to, key.substr(0, 42), 1, "id").error(), Error::InvalidEncoding);
    // The limit is inclusive: max_timestamp itself is accepted, and one more was refused above.
    EXPECT_TRUE(encrypt(alice, to, key, model::max_timestamp, "id"));
    // The recipient's identity key is only decoded, not tested as a point.
    EXPECT_TRUE(encrypt(alice, encode(std::vector<std::uint8_t>(32, 0)), key, 1, "id"));
}

TEST_F(CryptoEnvelope, SmallOrderPeerKeysGiveNoSharedKey) {
    // Such a key makes the X25519 secret all zeros and the box key a public
    // constant: refused on both sides.
    for (const char* hex : small_order_keys) {
        // The hex becomes well-formed base64url of the right length, so the refusal comes from the
        // key's value and not from its spelling.
        const std::string key = b64(hex);
        EXPECT_EQ(shared_key(alice.encryption_secret_key.view(), key).error(),
                  Error::InvalidEncoding)
            << hex;
        EXPECT_EQ(Envelope::encrypt(alice, bob.identity_public_key.view(), key, bytes_of("secret"),
                                    1, "id", nonce)
                      .error(),
                  Error::InvalidEncoding)
            << hex;
        // The envelope itself is sound and signed, sealed for bob's real key. Only the sender key
        // given to decrypt is bad, which is why the error is not InvalidSignature.
        EXPECT_EQ(seal("secret")->decrypt(bob, key).error(), Error::InvalidEncoding) << hex;
    }
    // A secret key text one character short is refused with the same error as a bad public key.
    EXPECT_EQ(
        shared_key(alice.encryption_secret_key.view().substr(1), bob.encryption_public_key.view())
            .error(),
        Error::InvalidEncoding);
    // Both parties compute the same key.
    EXPECT_EQ(
        shared_key(alice.encryption_secret_key.view(), bob.encryption_public_key.view())->bytes,
        shared_key(bob.encryption_secret_key.view(), alice.encryption_public_key.view())->bytes);
}

TEST_F(CryptoEnvelope, DecryptRefusesAlteredEnvelopes) {
    const Envelope good = seal("hello").value();
    // Another message under another nonce.
    const std::array<std::uint8_t, 24> other_nonce{24, 23, 22};
    const Envelope other =
        Envelope::encrypt(alice, bob.identity_public_key.view(), bob.encryption_public_key.view(),
                          bytes_of("other"), 1700000000001, "m-2", other_nonce)
            .value();
    // Works on a copy, so the cases do not build on each other and the good envelope can still be
    // opened at the end.
    const auto changed = [&](auto change) {
        Envelope copy = good;
        change(copy);
        return copy;
    };
    struct Case {
        const char* what;
        Envelope envelope;
        Error expected;
    };
    // Changes left unsigned should fail at the signature, unless a member cannot even be decoded:
    // 85 characters is 4 x 21 + 1, a length base64url cannot have. Cases passed through resigned()
    // carry a valid signature, so their errors come from the recipient, range, encoding or
    // decryption checks. The last case fails because the borrowed box was sealed under
    // other_nonce, while the envelope still names the first nonce.
    const Case cases[] = {
        {"timestamp", changed([](Envelope& e) { ++e.timestamp; }), Error::InvalidSignature},
        {"nonce", changed([&](Envelope& e) { e.nonce = encode(std::vector<std::uint8_t>(24, 9)); }),
         Error::InvalidSignature},
        {"ciphertext", changed([&](Envelope& e) { e.ciphertext = other.ciphertext; }),
         Error::InvalidSignature},
        {"message id", changed([](Envelope& e) { e.message_id = "m-3"; }), Error::InvalidSignature},
        {"signature of another envelope",
         changed([&](Envelope& e) { e.signature = other.signature; }), Error::InvalidSignature},
        {"signature of 85 characters", changed([](Envelope& e) { e.signature.pop_back(); }),
         Error::InvalidEncoding},
        {"sender",
         changed([&](Envelope& e) { e.from = std::string(carol.identity_public_key.view()); }),
         Error::InvalidSignature},
        {"sender key not base64url", changed([](Envelope& e) { e.from = "?"; }),
         Error::InvalidEncoding},
        {"addressed to carol", resigned(changed([&](Envelope& e) {
             // Alice really signed this, so the signature holds. It is refused because bob is not
             // the recipient it names.
             e.to = std::string(carol.identity_public_key.view());
         })),
         Error::InvalidEnvelope},
        {"timestamp beyond the valid range",
         resigned(changed([](Envelope& e) { e.timestamp = model::max_timestamp + 1; })),
         Error::InvalidEnvelope},
        {"empty message id", resigned(changed([](Envelope& e) { e.message_id.clear(); })),
         Error::InvalidEnvelope},
        {"signed nonce of 31 characters",
         resigned(changed([](Envelope& e) { e.nonce.pop_back(); })), Error::InvalidEncoding},
        {"signed nonce of 33 characters", resigned(changed([](Envelope& e) { e.nonce += "A"; })),
         Error::InvalidEncoding},
        {"signed ciphertext not base64url",
         resigned(changed([](Envelope& e) { e.ciphertext += "="; })), Error::InvalidEncoding},
        {"signed box shorter than the tag", resigned(changed([](Envelope& e) {
             // 15 bytes decode without trouble but are one short of the 16-byte tag, so no box of
             // any message can be this small.
             e.ciphertext = encode(std::vector<std::uint8_t>(15));
         })),
         Error::DecryptionFailed},
        {"signed box of another message",
         resigned(changed([&](Envelope& e) { e.ciphertext = other.ciphertext; })),
         Error::DecryptionFailed},
    };
    for (const Case& c : cases) {
        const auto got = open(c.envelope);
        // Stops before error() is called on a result that holds a text.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.expected) << c.what;
    }
    EXPECT_EQ(open(good).value(), "hello");
    // Signing again must not itself break an envelope, or the expected errors above would prove
    // nothing.
    EXPECT_EQ(open(resigned(good)).value(), "hello");
}

TEST_F(CryptoEnvelope, BoxUnderAnotherKeyFailsToOpen) {
    // Correctly signed, but sealed with carol's encryption key.
    const auto envelope =
        Envelope::encrypt(alice, bob.identity_public_key.view(), carol.encryption_public_key.view(),
                          bytes_of("hi"), 1, "id", nonce);
    ASSERT_TRUE(envelope);
    // The to member names bob and the signature is alice's, so the earlier checks pass and the box
    // is the first thing to fail.
    EXPECT_EQ(open(*envelope).error(), Error::DecryptionFailed);
    // And a sound envelope opened with the wrong sender key.
    EXPECT_EQ(seal("hi")->decrypt(bob, carol.encryption_public_key.view()).error(),
              Error::DecryptionFailed);
    // The recipient's identity must validate only as far as its keys are used.
    Identity wrong = bob;
    // The secret key no longer matches bob's public one. Encrypting with a mismatched pair answers
    // InvalidIdentity, but decrypting goes on to the box and fails there.
    wrong.encryption_secret_key = carol.encryption_secret_key;
    EXPECT_EQ(seal("hi")->decrypt(wrong, alice.encryption_public_key.view()).error(),
              Error::DecryptionFailed);
}

TEST_F(CryptoEnvelope, IllFormedUtf8BecomesReplacementCharacters) {
    // C3 announces a two-byte character and 28 is "(", not a continuation byte. Sealing takes the
    // bytes as they are. The replacement happens on opening and keeps the "(".
    const auto envelope = seal("\xC3\x28");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(open(*envelope).value(), "\xEF\xBF\xBD(");

    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // A sequence that starts correctly and breaks off becomes one replacement character, so F0 9F
    // 98 gives one. Where the second byte is already impossible after the first, each byte is
    // replaced separately: ED A0 80 gives three and F4 90 80 80 gives four.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98(", "\xEF\xBF\xBD("},                                        // truncated
        {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xE2\x82", "a\xEF\xBF\xBD"},
        {std::string_view("\0", 1), std::string_view("\0", 1)},
    };
    for (const Case& c : cases) {
        // The input is printed as hex because ill-formed bytes would garble the message.
        EXPECT_EQ(utf8_lossy(as_bytes(c.bytes)), c.text) << testing::to_hex(as_bytes(c.bytes));
    }
}

TEST_F(CryptoEnvelope, SignedBytesAreTheCanonicalTextOfSixMembers) {
    Envelope envelope = seal("hi").value();
    // A quote, a non-ASCII letter and a control character make the comparison cover escaping. The
    // signature is stale from here on, which does not matter since nothing verifies it.
    envelope.message_id = "quote \" \xC3\xA9 \x01";
    // Member order is part of the signed text. Appending these in another order would give other
    // bytes, and signatures over them would not match.
    json::Object object;
    object.append("to", json::Value(envelope.to));
    object.append("from", json::Value(envelope.from));
    object.append("ciphertext", json::Value(envelope.ciphertext));
    object.append("nonce", json::Value(envelope.nonce));
    object.append("timestamp", json::Value(envelope.timestamp));
    object.append("messageId", json::Value(envelope.message_id));
    EXPECT_EQ(envelope.signed_bytes(), json::stringify(json::Value(object)));
    EXPECT_EQ(envelope.signed_bytes().find("signature"), std::string::npos);
}

TEST_F(CryptoEnvelope, JsonForms) {
    const Envelope envelope = seal("hi").value();
    const json::Value value = json::to_value(envelope);
    std::vector<std::string> names;
    for (const json::Member& m : value.as_object().members()) {
        names.push_back(m.key);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"to", "from", "ciphertext", "nonce", "timestamp",
                                               "messageId", "signature"}));
    EXPECT_TRUE(value.as_object().find("timestamp")->is_unsigned());
    EXPECT_EQ(json::from_text<Envelope>(json::to_text(envelope).value()).value(), envelope);

    // The record can also be read from an array of its values, matched by position, so the
    // elements keep the member order checked above.
    json::Array elements;
    for (const json::Member& m : value.as_object().members()) {
        elements.push_back(m.value);
    }
    EXPECT_EQ(json::from_value<Envelope>(json::Value(elements)).value(), envelope);
    json::Array six(elements.begin(), elements.end() - 1);
    EXPECT_EQ(json::from_value<Envelope>(json::Value(six)).error().message,
              "invalid length 6, expected struct Envelope with 7 elements");
    json::Array eight = elements;
    eight.emplace_back(nullptr);
    EXPECT_FALSE(json::from_value<Envelope>(json::Value(eight)));

    // A member the record does not know is ignored. Since it is not part of the signed bytes
    // either, the envelope still opens.
    json::Object extra = value.as_object();
    extra.append("relay", json::Value("127.0.0.1:7000"));
    const auto with_relay = json::from_value<Envelope>(json::Value(extra));
    ASSERT_TRUE(with_relay);
    EXPECT_EQ(*with_relay, envelope);
    EXPECT_EQ(open(*with_relay).value(), "hi");

    // Edits the text and not a json::Value, because the spelling of the number is what is being
    // tested.
    const auto with_timestamp = [&](std::string_view number) {
        std::string text = json::to_text(envelope).value();
        const std::string old = "\"timestamp\":" + std::to_string(envelope.timestamp);
        text.replace(text.find(old), old.size(), "\"timestamp\":" + std::string(number));
        return json::from_text<Envelope>(text);
    };
    // This and 17e11 equal the original timestamp as numbers, but the reader accepts only integer
    // spellings.
    EXPECT_FALSE(with_timestamp("1700000000000.0"));
    EXPECT_FALSE(with_timestamp("17e11"));
    EXPECT_FALSE(with_timestamp("-1"));
    EXPECT_FALSE(with_timestamp("\"1700000000000\""));
    // This is 2^64, one more than the type can hold. The next value, 2^64 - 1, is the largest that
    // reads.
    EXPECT_FALSE(with_timestamp("18446744073709551616"));
    const auto largest = with_timestamp("18446744073709551615");
    ASSERT_TRUE(largest);
    // Reading checks the type and opening checks the range. The changed timestamp also breaks the
    // signature, so this error shows that the range is checked first.
    EXPECT_EQ(open(*largest).error(), Error::InvalidEnvelope);

    json::Object missing = value.as_object();
    // The signature is the last member, so this removes exactly that one.
    missing.members().pop_back();
    EXPECT_EQ(json::from_value<Envelope>(json::Value(missing)).error().message,
              "missing field `signature`");
    json::Object number_id = value.as_object();
    number_id.set("messageId", json::Value(5));
    EXPECT_FALSE(json::from_value<Envelope>(json::Value(number_id)));
    EXPECT_EQ(json::from_value<Envelope>(json::Value("envelope")).error().message,
              "invalid type: string \"envelope\", expected struct Envelope");
}

}  // namespace
}  // namespace vesk_client_core::crypto

/*
 * Checks how an identity travels as JSON: its own writer and text reader, which handle the secret
 * keys without a json::Value, against the general JSON code. The plain object built by the helper
 * serves as the reference for writing, and the generic record reader as the reference for reading.
 * Both readers must accept the same texts, and in the case table they must also agree on the error
 * message.
 */
#include <gtest/gtest.h>

#include "core/crypto/identity.hpp"
#include "tests/core/crypto/helpers.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::crypto {
namespace {

using testing::bytes_of;
using testing::plain_object;

// Neither a secret text nor an identity can be written through the generic
// record writer, which would copy the secret keys into a plain json::Value;
// both still read.
template <class T>
concept RecordWritable = requires(const T& t) {
    // The concept needs both calls to compile, so its negation already holds when one of them does
    // not. The checks below run at compile time, and a break stops the build.
    json::to_value(t);
    json::to_text(t);
};
static_assert(!RecordWritable<SecretBuffer>);
static_assert(!RecordWritable<Identity>);
static_assert(json::Readable<SecretBuffer> && json::Readable<Identity>);
// Ordinary types must satisfy the concept. Without this check a misspelled call would make it
// false for everything and the two negative checks would pass for the wrong reason.
static_assert(RecordWritable<std::string> && RecordWritable<std::vector<std::string>>);

Identity sample() {
    return Identity::from_seed(bytes_of("vesk"));
}

// Adds quotes but escapes nothing, so it suits key texts in base64url, which contain no quote,
// backslash or control character.
std::string q(std::string_view text) {
    return test_support::concat({"\"", text, "\""});
}

TEST(CryptoIdentityJson, KeychainTextIsCompactInMemberOrder) {
    const Identity identity = sample();
    const SecretBuffer text = identity.to_json_text();
    // The expected text is assembled by hand, so it fixes the member order and the absence of
    // spaces independently of any writer.
    EXPECT_EQ(text.view(),
              "{\"encryptionPublicKey\":" + q(identity.encryption_public_key.view()) +
                  ",\"encryptionSecretKey\":" + q(identity.encryption_secret_key.view()) +
                  ",\"identityPublicKey\":" + q(identity.identity_public_key.view()) +
                  ",\"identitySecretKey\":" + q(identity.identity_secret_key.view()) + "}");
    // The same text as the compact writer gives for the plain object.
    EXPECT_EQ(text.view(), json::write(plain_object(identity)).value());
    const auto back = Identity::from_json_text(text.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, identity);
}

TEST(CryptoIdentityJson, TextsAreEscapedAndReadBack) {
    // The readers check no key content, so any texts travel.
    const Identity odd{SecretBuffer(std::string_view("quote \" and \\")),
                       SecretBuffer(std::string_view("line\nbreak\ttab\x01")),
                       SecretBuffer(std::string_view("\xC3\xA9\xF0\x9F\x98\x80")),
                       SecretBuffer(std::string_view(""))};
    const SecretBuffer text = odd.to_json_text();
    // The quotes, backslash and control characters must be escaped exactly as the general writer
    // does it, while the non-ASCII bytes and the empty text must also survive the trip back.
    EXPECT_EQ(text.view(), json::write(plain_object(odd)).value());
    const auto back = Identity::from_json_text(text.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, odd);
    // Reading succeeded although none of these are keys. Validation is a separate step that the
    // caller has to take.
    EXPECT_EQ(back->validate().error(), Error::InvalidEncoding);
}

// The text reader decodes the member values itself; on every text it must
// agree with the general JSON reader followed by the record reader.
TEST(CryptoIdentityJson, TextReaderAgreesWithTheRecordReader) {
    const Identity identity = sample();
    const std::string a = q(identity.encryption_public_key.view());
    const std::string b = q(identity.encryption_secret_key.view());
    const std::string c = q(identity.identity_public_key.view());
    const std::string d = q(identity.identity_secret_key.view());
    // Starts with the public encryption key, and base64url contains no comma, so a case below can
    // drop this first member by cutting at the first comma.
    const std::string members = "\"encryptionPublicKey\":" + a + ",\"encryptionSecretKey\":" + b +
                                ",\"identityPublicKey\":" + c + ",\"identitySecretKey\":" + d;
    struct Case {
        std::string text;
        const char* error;  // nullptr: read
    };
    // Both the object form and the array form are covered, with members in any order and
    // whitespace between tokens. The wrong types also show precedence: a lone encryptionPublicKey
    // of 1.5 is reported as a type error and not as a missing field. In the array form, a fifth
    // element gets a different message from too few elements.
    const Case cases[] = {
        {"{" + members + "}", nullptr},
        {" \r\n\t{ " + members + " }\n", nullptr},
        {"[" + a + "," + b + "," + c + "," + d + "]", nullptr},
        {"[" + a + ", " + b + " ,\n" + c + "," + d + "]", nullptr},
        {"{\"identitySecretKey\":" + d + ",\"identityPublicKey\":" + c +
             ",\"encryptionSecretKey\":" + b + ",\"encryptionPublicKey\":" + a + "}",
         nullptr},
        // Members of other names are skipped, whatever they hold, repeated or not.
        {"{\"relay\":\"x\"," + members + ",\"nested\":{\"identitySecretKey\":5,\"a\":[\"b\",{}]}," +
             "\"relay\":[1,2.5,null,true,\"\\u00e9\"]}",
         nullptr},
        {"{\"\\u0065ncryptionPublicKey\":\"A\\u0041\\/\\\"\\\\\\b\\f\\n\\r\\t\\ud83d\\ude00\","
         "\"encryptionSecretKey\":\"\",\"identityPublicKey\":\"\",\"identitySecretKey\":\"\"}",
         nullptr},
        {"[\"a\",\"b\",\"c\"]", "invalid length 3, expected struct Identity with 4 elements"},
        {"[]", "invalid length 0, expected struct Identity with 4 elements"},
        {"[\"a\",\"b\",\"c\",\"d\",\"e\"]", "invalid length 5, expected fewer elements in array"},
        {"[\"a\",\"b\",5,\"d\"]", "invalid type: integer `5`, expected a string"},
        {"[\"a\",\"b\",null,\"d\"]", "invalid type: null, expected a string"},
        {"{\"encryptionPublicKey\":" + a + "}", "missing field `encryptionSecretKey`"},
        {"{" + members + ",\"identityPublicKey\":" + c + "}",
         "duplicate field `identityPublicKey`"},
        {"{\"encryptionPublicKey\":[\"x\"]," + members.substr(members.find(',') + 1) + "}",
         "invalid type: sequence, expected a string"},
        {"{\"encryptionPublicKey\":1.5}", "invalid type: floating point `1.5`, expected a string"},
        {"\"text\"", "invalid type: string \"text\", expected struct Identity"},
        {"7", "invalid type: integer `7`, expected struct Identity"},
        {"null", "invalid type: null, expected struct Identity"},
    };
    for (const Case& k : cases) {
        const auto own = Identity::from_json_text(k.text);
        const auto general = json::from_text<Identity>(k.text);
        // Has to stop on disagreement, because the branches below take the value or the error from
        // both results.
        ASSERT_EQ(own.has_value(), general.has_value()) << k.text;
        if (own) {
            EXPECT_EQ(k.error, nullptr) << k.text;
            EXPECT_EQ(*own, *general) << k.text;
        } else {
            EXPECT_EQ(own.error().message, general.error().message) << k.text;
            // Checked before the next comparison, which would otherwise read text through a null
            // pointer.
            ASSERT_NE(k.error, nullptr) << k.text << ": " << own.error().message;
            EXPECT_EQ(own.error().message, k.error) << k.text;
        }
    }
    const auto escaped = Identity::from_json_text(cases[6].text);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->encryption_public_key.view(), "AA/\"\\\b\f\n\r\t\xF0\x9F\x98\x80");
}

TEST(CryptoIdentityJson, MalformedTextsAreRefused) {
    // Four plain strings are a readable identity in array form, so a text built from them is
    // refused for the defect added around them.
    const std::string four = "\"a\",\"b\",\"c\",\"d\"";
    // Covers broken structure, bad escapes, surrogates that do not form a pair, raw control
    // characters and ill-formed UTF-8. The bad escape inside a fifth element shows that surplus
    // content must be well formed too.
    const std::string texts[] = {
        "",
        "[" + four,
        "[" + four + "] x",
        "[" + four + "][]",
        "[" + four + ",]",
        "{\"encryptionPublicKey\" \"a\"}",
        "[\"a\",\"b\",\"c\",\"d]",
        "[\"a\",\"b\",\"c\",\"\\x\"]",
        "[\"a\",\"b\",\"c\",\"\\u12\"]",
        "[\"a\",\"b\",\"c\",\"\\ud800\"]",
        "[\"a\",\"b\",\"c\",\"\\udc00\"]",
        "[\"a\",\"b\",\"c\",\"\\ud800\\u0041\"]",
        "[\"a\",\"b\",\"c\",\"tab\there\"]",
        "[\"a\",\"b\",\"c\",\"\xC3\"]",
        "[\"a\",\"b\",\"c\",\"\xED\xA0\x80\"]",
        "[\"a\",\"b\",\"c\",\"\xC0\xAF\"]",
        "[\"a\",\"b\",\"c\",\"d\",{\"x\":\"\\q\"}]",
        "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "," + "\"y\":1}",
    };
    for (const std::string& text : texts) {
        const auto read = Identity::from_json_text(text);
        EXPECT_FALSE(read) << text;
        // The general reader has to refuse the same texts, but the messages are not compared here.
        EXPECT_FALSE(json::from_text<Identity>(text)) << text;
    }
    // 126 levels inside the outer object are still read.
    const std::string deep = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "," +
                             "\"encryptionPublicKey\":\"\",\"encryptionSecretKey\":\"\","
                             "\"identityPublicKey\":\"\",\"identitySecretKey\":\"\"}";
    // The outer object and 126 arrays make 127 levels of nesting. The nested value belongs to an
    // unknown member, so the depth limit applies to skipped content as well.
    EXPECT_TRUE(Identity::from_json_text(deep));
}

TEST(CryptoIdentityJson, ValueReaderTakesTheRecordForms) {
    // The host hands an identity over inside a command as a JSON value.
    const Identity identity = sample();
    // Unlike the text reader, this path receives an already parsed value, so the secret keys are
    // in plain JSON storage before the reader sees them.
    const json::Value value = plain_object(identity);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.as_object().members()[0].key, "encryptionPublicKey");
    EXPECT_EQ(json::from_value<Identity>(value).value(), identity);
    // The array has no names, so the order of the four texts alone decides which key is which. It
    // must follow the order used by plain_object.
    const json::Value array(json::Array{json::Value(identity.encryption_public_key.view()),
                                        json::Value(identity.encryption_secret_key.view()),
                                        json::Value(identity.identity_public_key.view()),
                                        json::Value(identity.identity_secret_key.view())});
    EXPECT_EQ(json::from_value<Identity>(array).value(), identity);
}

}  // namespace
}  // namespace vesk_client_core::crypto

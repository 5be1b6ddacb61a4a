/*
 * Checks the unpadded base64url codec and the request hash built on it. Fixed texts pin down which
 * spellings are refused, exact-length tests cover keys, nonces and signatures, and a seeded random
 * run compares the encoders and decoders with each other. The hash tests compare against
 * constants, so a change in the canonical JSON text shows up as a different hash.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/crypto/codec.hpp"
#include "tests/core/crypto/helpers.hpp"

namespace vesk_client_core::crypto {
namespace {

using testing::from_hex;

TEST(CryptoCodec, DecodesOnlyCanonicalText) {
    struct Case {
        std::string_view text;
        const char* hex;  // nullptr: refused
    };
    // "_-8" stands for the values 63, 62 and 60, the bits 111111 111110 111100: two bytes ff ef
    // and two spare zero bits. "AB" ends in 000001, whose four spare bits are not zero, so
    // accepting it would give the byte 00 a second spelling beside "AA". The text with a NUL needs
    // its explicit length, or the view would end before it.
    const Case cases[] = {
        {"", ""},
        {"AA", "00"},
        {"AAA", "0000"},
        {"AAAA", "000000"},
        {"_-8", "ffef"},
        {"AB", nullptr},      // non-zero trailing bits
        {"AAB", nullptr},     // non-zero trailing bits
        {"AA==", nullptr},    // padding
        {"AA=", nullptr},     // padding
        {"A", nullptr},       // length 4n + 1
        {"AAAAA", nullptr},   // length 4n + 1
        {"+/8", nullptr},     // standard alphabet
        {"AA+A", nullptr},    // standard alphabet
        {"AA/A", nullptr},    // standard alphabet
        {"AA A", nullptr},    // space
        {" AA", nullptr},     // leading space
        {"AA\n", nullptr},    // line break
        {"AA\r\n", nullptr},  // line break
        {std::string_view("AA\0", 3), nullptr},
        {"AA.A", nullptr},
        {"\xC3\xA9\x41\x41", nullptr},
    };
    for (const Case& c : cases) {
        const auto decoded = decode(c.text);
        if (c.hex == nullptr) {
            ASSERT_FALSE(decoded) << "accepted: " << c.text;
            EXPECT_EQ(decoded.error(), Error::InvalidEncoding);
        } else {
            ASSERT_TRUE(decoded) << "refused: " << c.text;
            EXPECT_EQ(*decoded, from_hex(c.hex)) << c.text;
        }
    }
}

TEST(CryptoCodec, KeyTextsOfExactLength) {
    const std::string key = encode(std::vector<std::uint8_t>(32, 0xAB));
    // 32 bytes are 256 bits: 42 characters carry 252 of them and the 43rd carries the last four
    // plus two zero bits.
    ASSERT_EQ(key.size(), 43u);
    EXPECT_TRUE(decodes_to(key, 32));
    EXPECT_FALSE(decodes_to(key + "\n", 32));
    // 44 characters are well-formed base64url for 33 bytes, so here the length check has to
    // refuse.
    EXPECT_FALSE(decodes_to(key + "A", 32));
    EXPECT_FALSE(decodes_to(key.substr(0, 42), 32));
    EXPECT_FALSE(decodes_to(key, 31));
    EXPECT_FALSE(decodes_to("", 32));
    EXPECT_TRUE(decodes_to("", 0));
    // A 43-character text whose last character carries non-zero trailing bits.
    std::string off = key;
    // The key ends in 's', value 44 or 101100. 'r' is 43 or 101011, so its two spare bits are set.
    off.back() = 'r';
    EXPECT_FALSE(decodes_to(off, 32));

    std::array<std::uint8_t, 32> out{};
    EXPECT_TRUE(decode_exact(key, out));
    EXPECT_EQ(out[0], 0xAB);
    // The array still holds 0xAB from the successful call, so the zeros expected next prove that
    // the refusal cleared it.
    EXPECT_FALSE(decode_exact(key + "\n", out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 32>{})) << "a refused text leaves zeros";
    EXPECT_FALSE(decode_exact("", out));

    const std::string nonce = encode(std::vector<std::uint8_t>(24, 7));
    ASSERT_EQ(nonce.size(), 32u);
    ASSERT_TRUE(decode_fixed<24>(nonce));
    EXPECT_EQ(decode_fixed<24>(nonce)->at(23), 7);
    // 24 bytes fill 32 characters with no spare bits. The first 31 still decode cleanly, to 23
    // bytes, so this refusal rests on the size alone.
    EXPECT_EQ(decode_fixed<24>(nonce.substr(0, 31)).error(), Error::InvalidEncoding);
    EXPECT_EQ(decode_fixed<24>(nonce + "A").error(), Error::InvalidEncoding);
    EXPECT_EQ(decode_fixed<24>(key).error(), Error::InvalidEncoding);
    EXPECT_EQ(decode_fixed<24>("").error(), Error::InvalidEncoding);

    const std::string signature = encode(std::vector<std::uint8_t>(64, 1));
    EXPECT_EQ(signature.size(), 86u);
    EXPECT_TRUE(decodes_to(signature, 64));
}

TEST(CryptoCodec, RandomBytesRoundTrip) {
    // The fixed seed makes a failing length repeatable.
    std::mt19937 random(12345);
    for (std::size_t length = 0; length < 100; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        const std::string text = encode(bytes);
        // This is 4n/3 rounded up: 0, 2, 3 and 4 characters for 0, 1, 2 and 3 bytes.
        EXPECT_EQ(text.size(), (length * 4 + 2) / 3);
        EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
        ASSERT_TRUE(decode(text));
        EXPECT_EQ(*decode(text), bytes);
        EXPECT_EQ(encode_secret(bytes).view(), text);
        EXPECT_TRUE(decodes_to(text, length));
        EXPECT_FALSE(decodes_to(text, length + 1));
    }
}

TEST(CryptoCodec, RequestHashIsTheHashOfTheCanonicalText) {
    // Expected values: SHA-256 of the canonical texts, computed independently.
    json::Object object;
    object.append("b", json::Value(1));
    object.append("a",
                  json::Value(json::Array{json::Value(true), json::Value(), json::Value("x")}));
    EXPECT_EQ(request_hash(json::Value(object)), "iJTWhBTTCRWBopq4kytJaVG-pZp-xDuKewrsStSAP8c");

    // Array-index keys come first in the canonical text: {"1":2,"b":1}.
    json::Object indexed;
    // "b" is appended first on purpose: the expected hash matches only if the canonical text moves
    // "1" ahead of it.
    indexed.append("b", json::Value(1));
    indexed.append("1", json::Value(2));
    EXPECT_EQ(request_hash(json::Value(indexed)), "daSHTcaG1KQ6AGuIzwd7q3hTXUo9d2KfIEX8VAf5Jec");
    EXPECT_EQ(request_hash(json::Value(indexed)).size(), 43u);
}

}  // namespace
}  // namespace vesk_client_core::crypto

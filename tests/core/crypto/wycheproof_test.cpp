// Wycheproof's Ed25519 verification and X25519 tables, read from
// tests/data/wycheproof at run time.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/crypto/codec.hpp"
#include "core/crypto/shared_key.hpp"
#include "core/crypto/sodium.hpp"
#include "tests/core/crypto/helpers.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::crypto {
namespace {

using testing::from_hex;

json::Value read_table(const std::string& name) {
    const std::string path = test_support::concat({VESK_TESTDATA_DIR "/wycheproof/", name});
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "missing test data: " << path;
    std::stringstream text;
    text << file.rdbuf();
    auto value = json::parse(text.str());
    EXPECT_TRUE(value) << path;
    return value ? std::move(value).value() : json::Value();
}

const std::string& member(const json::Value& object, std::string_view key) {
    return object.as_object().find(key)->as_string();
}

std::uint64_t case_id(const json::Value& test) {
    return test.as_object().find("tcId")->as_unsigned();
}

TEST(CryptoWycheproof, Ed25519Verification) {
    const json::Value table = read_table("ed25519_test.json");
    ASSERT_TRUE(table.is_object());
    std::size_t count = 0;
    std::size_t accepted = 0;
    for (const json::Value& group : table.as_object().find("testGroups")->as_array()) {
        const std::string key =
            encode(from_hex(member(*group.as_object().find("publicKey"), "pk")));
        for (const json::Value& test : group.as_object().find("tests")->as_array()) {
            const auto message = from_hex(member(test, "msg"));
            const auto signature = from_hex(member(test, "sig"));
            const bool valid = member(test, "result") == "valid";
            const auto got = verify(message, encode(signature), key);
            // Every table result agrees with the rules here: the table's valid
            // signatures are 64 bytes with S below L under keys of large
            // order; its invalid ones are either not 64 bytes (an encoding
            // error) or fail the strict check.
            EXPECT_EQ(got.has_value(), valid) << "tcId " << case_id(test);
            if (!got) {
                EXPECT_EQ(got.error(),
                          signature.size() == 64 ? Error::InvalidSignature : Error::InvalidEncoding)
                    << "tcId " << case_id(test);
            }
            ++count;
            accepted += got.has_value() ? 1 : 0;
        }
    }
    EXPECT_EQ(count, table.as_object().find("numberOfTests")->as_unsigned());
    EXPECT_EQ(accepted, 88u);
}

TEST(CryptoWycheproof, X25519SharedKeys) {
    init_sodium();
    const json::Value table = read_table("x25519_test.json");
    ASSERT_TRUE(table.is_object());
    std::set<std::uint64_t> refused;
    std::size_t count = 0;
    for (const json::Value& group : table.as_object().find("testGroups")->as_array()) {
        for (const json::Value& test : group.as_object().find("tests")->as_array()) {
            const auto shared = from_hex(member(test, "shared"));
            const auto got = shared_key(encode(from_hex(member(test, "private"))),
                                        encode(from_hex(member(test, "public"))));
            ++count;
            if (std::all_of(shared.begin(), shared.end(), [](auto b) { return b == 0; })) {
                // The table accepts these ("acceptable"): low-order public points
                // whose shared secret is all zeros. Here they are refused, since
                // the key would be a public constant.
                ASSERT_FALSE(got) << "tcId " << case_id(test);
                EXPECT_EQ(got.error(), Error::InvalidEncoding);
                refused.insert(case_id(test));
                continue;
            }
            ASSERT_TRUE(got) << "tcId " << case_id(test);
            static constexpr std::array<std::uint8_t, 16> zero{};
            std::array<std::uint8_t, 32> box_key{};
            std::array<std::uint8_t, 32> expected{};
            crypto_core_hsalsa20(box_key.data(), zero.data(), shared.data(), nullptr);
            crypto_hash_sha256(expected.data(), box_key.data(), box_key.size());
            EXPECT_EQ(got->bytes, expected) << "tcId " << case_id(test);
        }
    }
    EXPECT_EQ(count, table.as_object().find("numberOfTests")->as_unsigned());
    // The table's cases with an all-zero shared secret (flags LowOrderPublic
    // and ZeroSharedSecret), each refused.
    const std::set<std::uint64_t> low_order = {32, 33, 63, 64, 65,  66,  67,  68,  69, 70, 71,
                                               72, 73, 74, 75, 76,  77,  78,  79,  80, 81, 82,
                                               83, 84, 85, 86, 117, 118, 154, 165, 166};
    EXPECT_EQ(refused, low_order);
}

}  // namespace
}  // namespace vesk_client_core::crypto

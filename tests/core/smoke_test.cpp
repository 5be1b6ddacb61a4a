/*
 * Checks that the JSON layer reads and writes a few model types, including its exact error
 * messages, the array form of a struct and the object form of an enum.
 */
#include <gtest/gtest.h>

#include "core/model.hpp"

using namespace vesk_client_core;

TEST(Smoke, ContactRoundTrip) {
    auto c = json::from_text<model::Contact>(
        R"({"id":"a","identityPublicKey":"k","encryptionPublicKey":"e","addedAt":5})");
    ASSERT_TRUE(c) << c.error().message;
    // addedAt is read from 5 but written as 5.0, because the field keeps a floating-point number.
    EXPECT_EQ(json::to_text(*c), R"({"id":"a","identityPublicKey":"k","encryptionPublicKey":"e","addedAt":5.0})");
    auto bad = json::from_text<model::Contact>(R"({"id":"a"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "missing field `identityPublicKey`");
    auto arr = json::from_text<model::RelayState>(R"([[],null,null])");
    ASSERT_TRUE(arr);
    auto two = json::from_text<model::RelayState>(R"([[],null])");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "invalid length 2, expected struct RelayState with 3 elements");
    auto mode = json::from_text<model::RelayMode>(R"({"automatic":null})");
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, model::RelayMode::Automatic);
    // Converting to the store-wide Result keeps only an error code in place of the message.
    Result<model::Contact> converted = json::from_text<model::Contact>("[]");
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), Error::InvalidEncoding);
}

/*
 * Checks how command arguments, given as JSON text, become typed values or one exact error
 * sentence. The tests parse a text into Arguments and then read keys by C++ type. A mismatch comes
 * back as an error value rather than an exception, so most failure tests compare its text word for
 * word. Small helpers do the parsing and fetch the message of a failed read.
 */
#include "shell/core/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/reception/ios_test_mode.hpp"

namespace vesk_shell {
namespace {

// A text that does not parse is reported together with the text itself. EXPECT_TRUE does not end
// the test, so an empty Arguments is returned to let the caller go on without opening a failed
// result.
Arguments parsed(const std::string& command, const std::string& text) {
    auto args = Arguments::parse(command, text);
    EXPECT_TRUE(args) << text;
    return args ? std::move(args).value() : Arguments();
}

template <class T>
std::string failure_of(const std::string& command, const std::string& text, const char* key) {
    auto read = parsed(command, text).get<T>(key);
    // A read that unexpectedly succeeds yields a marker that matches no expected message, so the
    // comparison fails visibly and no error is taken from a good result.
    return read ? std::string("<read>") : read.error().text;
}

TEST(Arguments, FailureTextsNameTheKeyAndTheCommand) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A u16 holds 0 to 65535. The integers 65536 and -1 lie outside it and give "invalid value";
    // "80", 80.0 and null are of another kind and give "invalid type", even though 80.0 equals a
    // valid port.
    const Case cases[] = {
        {R"({})",
         "invalid args `port` for command `tcp_request`: command tcp_request missing required "
         "key port"},
        {R"({"port":"80"})",
         "invalid args `port` for command `tcp_request`: invalid type: string \"80\", expected "
         "u16"},
        {R"({"port":65536})",
         "invalid args `port` for command `tcp_request`: invalid value: integer `65536`, expected "
         "u16"},
        {R"({"port":-1})",
         "invalid args `port` for command `tcp_request`: invalid value: integer `-1`, expected "
         "u16"},
        {R"({"port":80.0})",
         "invalid args `port` for command `tcp_request`: invalid type: floating point `80.0`, "
         "expected u16"},
        {R"({"port":null})",
         "invalid args `port` for command `tcp_request`: invalid type: null, expected u16"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of<std::uint16_t>("tcp_request", c.text, "port"), c.expected) << c.text;
    }
}

TEST(Arguments, UnsignedIntegersAreReadExactly) {
    // Here a is 2^64 - 1, the largest u64; b is 2^53 + 1, which a double would turn into
    // 9007199254740992; c is 2^64, one more than fits.
    const Arguments args = parsed("native_send", R"({"a":18446744073709551615,"b":9007199254740993,
        "c":18446744073709551616,"d":1e3,"e":65535,"f":0})");
    EXPECT_EQ(*args.get<std::uint64_t>("a"), 18446744073709551615ull);
    EXPECT_EQ(*args.get<std::uint64_t>("b"), 9007199254740993ull);  // not representable as a double
    // An integer too large for u64 is held as a floating-point number, so the message speaks of
    // its type and shows the digits of the double, not those of the text.
    EXPECT_EQ(args.get<std::uint64_t>("c").error().text,
              "invalid args `c` for command `native_send`: invalid type: floating point "
              "`18446744073709552000.0`, expected u64");
    // The value equals 1000, but a number written with an exponent is not accepted as an integer.
    EXPECT_FALSE(args.get<std::uint64_t>("d"));
    EXPECT_EQ(*args.get<std::uint16_t>("e"), 65535);
    EXPECT_EQ(*args.get<std::uint16_t>("f"), 0);
}

TEST(Arguments, OptionalIsNoneWhenAbsentOrNull) {
    const Arguments args = parsed("native_visible_peer", R"({"peer":null,"other":1})");
    // The star opens the read result and leaves the inner optional: null and a missing key are
    // both successful reads of nothing. A present value of the wrong kind, as in other, stays an
    // error.
    EXPECT_EQ(*args.get<std::optional<std::string>>("peer"), std::nullopt);
    EXPECT_EQ(*args.get<std::optional<std::string>>("missing"), std::nullopt);
    EXPECT_EQ(args.get<std::optional<std::string>>("other").error().text,
              "invalid args `other` for command `native_visible_peer`: invalid type: integer `1`, "
              "expected a string");
}

TEST(Arguments, TextAndBooleanReaders) {
    // The kinds are swapped on purpose: 1 is not converted to true, nor true to text.
    const Arguments args = parsed("native_battery_settings", R"({"open":1,"name":true})");
    EXPECT_EQ(args.get<bool>("open").error().text,
              "invalid args `open` for command `native_battery_settings`: invalid type: integer "
              "`1`, expected a boolean");
    EXPECT_EQ(args.get<std::string>("name").error().text,
              "invalid args `name` for command `native_battery_settings`: invalid type: boolean "
              "`true`, expected a string");
}

TEST(Arguments, SeveralAreReadInOrderAndTheFirstFailureWins) {
    const std::string command = "native_send";
    // No key can be read here: peer and expectedGeneration are missing and content is a number.
    // The error names peer because it comes first in the call.
    const Arguments both_bad = parsed(command, R"({"content":5})");
    auto read = both_bad.get<std::string, std::string, std::uint64_t>("peer", "content",
                                                                      "expectedGeneration");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text,
              "invalid args `peer` for command `native_send`: command native_send missing "
              "required key peer");

    // The text lists the keys in the reverse order of the call, so values are matched by key while
    // the tuple follows the call. The member extra, which nobody asks for, causes no error.
    const Arguments good =
        parsed(command, R"({"expectedGeneration":3,"content":"hi","peer":"p","extra":[]})");
    auto values =
        good.get<std::string, std::string, std::uint64_t>("peer", "content", "expectedGeneration");
    ASSERT_TRUE(values);
    EXPECT_EQ(std::get<0>(*values), "p");
    EXPECT_EQ(std::get<1>(*values), "hi");
    EXPECT_EQ(std::get<2>(*values), 3u);
}

TEST(Arguments, EnumerationsGoThroughTheCoreReaders) {
    using vesk_client_core::ios_test_mode::IosTestMode;
    const Arguments args = parsed("native_ios_test_mode", R"({"mode":"widget","bad":"Widget"})");
    EXPECT_EQ(*args.get<std::optional<IosTestMode>>("mode"), IosTestMode::Widget);
    auto bad = args.get<IosTestMode>("bad");
    ASSERT_FALSE(bad);
    // The comparison stops after the first listed variant, so the rest of the list may change
    // without breaking this test.
    EXPECT_TRUE(bad.error().text.starts_with(
        "invalid args `bad` for command `native_ios_test_mode`: unknown variant `Widget`, "
        "expected one of `all`"))
        << bad.error().text;
}

TEST(Arguments, RepeatedMembersOfNestedObjectsStayVisible) {
    const Arguments args =
        parsed("native_repository", R"({"command":{"operation":"snapshot","operation":"sign"}})");
    auto command = args.get<vesk_client_core::json::Value>("command");
    ASSERT_TRUE(command);
    // Both spellings of the key survive parsing as a recorded repetition, so a reader can notice
    // that the text named two operations, snapshot and sign.
    EXPECT_TRUE(command->as_object().repeated("operation"));
}

TEST(Arguments, TheArgumentTextMustBeAnObject) {
    EXPECT_TRUE(Arguments::parse("x", ""));
    EXPECT_TRUE(Arguments::parse("x", "null"));
    auto array = Arguments::parse("x", "[1]");
    ASSERT_FALSE(array);
    // The list is valid JSON of the wrong kind, so the message names the command but no key: it
    // fails before a key is asked for.
    EXPECT_EQ(array.error().text,
              "invalid args for command `x`: invalid type: sequence, expected a map");
    EXPECT_FALSE(Arguments::parse("x", "{"));
}

}  // namespace
}  // namespace vesk_shell

// The canonical text: numbers, strings, key order and array indices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/value/json.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::json {
namespace {

using namespace std::string_literals;

struct TextCase {
    Value value;
    std::string text;
};

// A mismatch does not stop the loop, so all wrong cases show up in one run. The message names the
// value through write(), which is a different writer from the one being tested.
void expect_texts(const std::vector<TextCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(stringify(c.value), c.text) << "compact form: " << write(c.value).value();
    }
}

// Plain digits are used from 1e-6 up to just below 1e21 and an exponent outside that range.
// Integers are written as their nearest double: 9007199254740993 is 2^53 + 1 and comes out as
// 9007199254740992. The largest uint64 rounds to 2^64, whose shortest digits 18446744073709552 are
// filled up with zeros.
TEST(JsonStringify, NumbersInTheirShortestForm) {
    expect_texts({
        {Value(1u), "1"},
        {Value(25.0), "25"},
        {Value(100u), "100"},
        {Value(1.5), "1.5"},
        {Value(-1.5), "-1.5"},
        {Value(0.1 + 0.2), "0.30000000000000004"},
        {Value(1e20), "100000000000000000000"},
        {Value(1e21), "1e+21"},
        {Value(2.5e21), "2.5e+21"},
        {Value(1e-6), "0.000001"},
        {Value(1e-7), "1e-7"},
        {Value(1.5e-7), "1.5e-7"},
        {Value(1.23e-18), "1.23e-18"},
        {Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {Value(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {Value(std::uint64_t{9007199254740993u}), "9007199254740992"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709552000"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854776000"},
        {Value(-0.0), "0"},
        // Around the switches between plain, fraction and exponent forms.
        {Value(123456789012345680000.0), "123456789012345680000"},
        {Value(999999999999999900000.0), "999999999999999900000"},
        {Value(1.2345e21), "1.2345e+21"},
        {Value(123.456), "123.456"},
        {Value(1.5e-6), "0.0000015"},
        {Value(0.000001234), "0.000001234"},
        {Value(9.99e-7), "9.99e-7"},
        {Value(-1e-7), "-1e-7"},
        {Value(1e100), "1e+100"},
        {Value(1.7e-308), "1.7e-308"},
        {Value(2.2250738585072014e-308), "2.2250738585072014e-308"},
        {Value(4e-320), "4e-320"},
        {Value(Value::signed_integer(-1)), "-1"},
        {Value(std::uint64_t{1} << 63), "9223372036854776000"},
    });
}

// Signed, unsigned and double are separate kinds of Value, but ECMAScript has a single number
// type, so the kind must not show in the text.
TEST(JsonStringify, EqualNumbersGiveTheSameTextWhateverTheirKind) {
    for (const Value& one : {Value(1u), Value::signed_integer(1), Value(1.0)}) {
        EXPECT_EQ(stringify(one), "1");
    }
    for (const Value& zero : {Value::signed_integer(0), Value(0u), Value(0.0), Value(-0.0)}) {
        EXPECT_EQ(stringify(zero), "0");
    }
    // Read from text, too: "-0" is an integer, "5.0" a double, both written plainly.
    auto read = parse("[-0,5.0,5,-5.0]");
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(read);
    EXPECT_EQ(stringify(*read), "[0,5,5,-5]");
}

// The byte 0x7F, the slash and all non-ASCII characters pass through unchanged, including U+2028,
// U+2029 and the byte order mark.
TEST(JsonStringify, EscapesOnlyQuoteBackslashAndControlBytes) {
    expect_texts({
        {Value("\t\"\\\x01\x7F\xC3\xA9"), "\"\\t\\\"\\\\\\u0001\x7F\xC3\xA9\""},
        {Value("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {Value("\0\x02\x03\x04\x05\x06\x07\x0B\x0E\x0F\x10\x1A\x1B\x1F"s),
         R"("\u0000\u0002\u0003\u0004\u0005\u0006\u0007\u000b\u000e\u000f\u0010\u001a\u001b\u001f")"},
        {Value("/ <>&'\x20~"), R"("/ <>&' ~")"},
        {Value("\xE2\x80\xA8\xE2\x80\xA9\xF0\x9F\x98\x80\xEF\xBB\xBF"),
         "\"\xE2\x80\xA8\xE2\x80\xA9\xF0\x9F\x98\x80\xEF\xBB\xBF\""},
        {Value(""), R"("")"},
    });
    // Every control byte: the short escapes, otherwise \u00 and two lower-case digits.
    const std::map<int, std::string> short_escapes = {
        {0x08, R"("\b")"}, {0x09, R"("\t")"}, {0x0A, R"("\n")"},
        {0x0C, R"("\f")"}, {0x0D, R"("\r")"},
    };
    for (int c = 0; c < 0x20; ++c) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\"\\u%04x\"", c);
        const auto found = short_escapes.find(c);
        const std::string expected = found != short_escapes.end() ? found->second : escaped;
        // The string is built from a length and a character, so that the zero byte of the first
        // round is kept. A C string would be empty there.
        EXPECT_EQ(stringify(Value(std::string(1, static_cast<char>(c)))), expected) << c;
    }
}

TEST(JsonStringify, ArrayIndexKeysFirstInNumericOrderThenInsertionOrder) {
    Object o;
    const char* keys[] = {"b", "10", "a", "2", "01", "4294967295", "4294967294"};
    for (std::uint64_t i = 0; i < 7; ++i) {
        // Each value is the key's position at insertion, counted from 1, so the expected text
        // shows where a member came from: "2":4 was the fourth one added. "01" has a leading zero
        // and 4294967295 is one past the largest index, so both keep their place among the
        // ordinary keys.
        o.append(keys[i], Value(i + 1));
    }
    EXPECT_EQ(stringify(Value(o)),
              R"({"2":4,"10":2,"4294967294":7,"b":1,"a":3,"01":5,"4294967295":6})");

    // Empty containers and the empty key, then the ordering inside nested objects. "-1" is not an
    // index, so it follows "9" although it is smaller.
    expect_texts({
        {Value(Object{{"", Value(Array{})}}), R"({"":[]})"},
        {Value(Array{Value()}), "[null]"},
        {Value(Array{}), "[]"},
        {Value(Object{}), "{}"},
        {Value(Object{{"z", Value(1u)}, {"y", Value(2u)}}), R"({"z":1,"y":2})"},
        {Value(Object{{"9", Value(1u)}, {"0", Value(2u)}, {"-1", Value(3u)}, {"1", Value(4u)}}),
         R"({"0":2,"1":4,"9":1,"-1":3})"},
        // Every level is ordered by itself.
        {Value(Object{{"b", Value(Object{{"z", Value(1u)}, {"1", Value(2u)}})},
                      {"0", Value(Array{Value(Object{{"y", Value(1.0)}, {"3", Value(0.5)}})})}}),
         R"({"0":[{"3":0.5,"y":1}],"b":{"1":2,"z":1}})"},
        // Keys are escaped like strings.
        {Value(Object{{"a\"\n", Value(true)}}), R"({"a\"\n":true})"},
    });
}

TEST(JsonStringify, ObjectReadFromTextWithARepeatedKey) {
    auto v = parse(R"({"b":1,"5":2,"b":3,"a":4,"5":5})");
    ASSERT_TRUE(v);
    // The last value of a repeated key wins but keeps the place of the first: "b" has the value 3
    // and still stands before "a".
    EXPECT_EQ(stringify(*v), R"({"5":5,"b":3,"a":4})");
}

TEST(JsonStringify, ManyIndexKeysSortNumerically) {
    Object o;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const std::uint32_t key = (i * 7919u) % 1000u;  // a permutation of 0..999
        // Index keys arrive out of order and alternate with ordinary ones, so a sort that
        // disturbed the insertion order of the others would show. Sorting the indices as text
        // would fail too, putting "10" before "2".
        o.append(std::to_string(key), Value(std::uint64_t{key}));
        o.append(test_support::numbered("n", i), Value());
    }
    std::string expected = "{";
    for (std::uint32_t i = 0; i < 1000; ++i) {
        expected += test_support::concat({"\"", std::to_string(i), "\":", std::to_string(i), ","});
    }
    for (std::uint32_t i = 0; i < 1000; ++i) {
        expected += "\"n" + std::to_string(i) + "\":null,";
    }
    // Every member above ends in a comma, and the last one is turned into the closing brace.
    expected.back() = '}';
    EXPECT_EQ(stringify(Value(o)), expected);
}

TEST(JsonArrayIndex, AcceptsExactlyTheCanonicalIndicesBelow2To32Minus1) {
    // The large numbers are chosen for overflow: 4294967296 would wrap to 0 in 32 bits, and
    // 18446744073709551617, which is 2^64 + 1, would wrap to 1 in 64 bits. 9999999999 has as many
    // digits as the largest index, so counting digits is not enough to refuse it. The last key is
    // two bytes long, and stopping at its zero byte would wrongly give 1.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"0", 0u},
        {"7", 7u},
        {"10", 10u},
        {"123456789", 123456789u},
        {"4294967294", 4294967294u},
        {"", std::nullopt},
        {"4294967295", std::nullopt},
        {"4294967296", std::nullopt},
        {"9999999999", std::nullopt},
        {"18446744073709551617", std::nullopt},
        {"01", std::nullopt},
        {"00", std::nullopt},
        {"007", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x1", std::nullopt},
        {"a", std::nullopt},
        {"1a", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
        {"1\0"s, std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(array_index(key), expected) << "key: " << key;
    }
}

}  // namespace
}  // namespace vesk_client_core::json

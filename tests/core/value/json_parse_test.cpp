// Reading JSON text: number kinds, nesting limit, trailing text, repeated keys,
// UTF-8 and escapes, and the reader's messages.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::json {
namespace {

using namespace std::string_literals;

// For texts that must parse. A failure is recorded with the text and the message, and a default
// Value is returned so that the calling test can go on.
Value parsed(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v) << "text: " << text << "\nmessage: " << (v ? "" : v.error().message);
    return v ? std::move(v).value() : Value();
}

// Gives depth arrays inside one another, the innermost one empty: depth 3 is [[[]]].
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The kind is listed apart from the value, so that a wrong number kind is reported as such.
struct NumberCase {
    const char* text;
    Value::Kind kind;
    Value expected;
};

TEST(JsonParse, NumbersKeepTheirKind) {
    using K = Value::Kind;
    // The spelling decides the kind: 5 is unsigned, while 5.0 and 1e2 are doubles although they
    // are whole numbers. 9007199254740993 is 2^53 + 1, which no double can hold, so it shows that
    // integers do not pass through one. Too small a number, 1e-400, becomes 0.0, whereas one that
    // is too large is refused in a later test.
    const NumberCase cases[] = {
        {"0", K::Unsigned, Value(0u)},
        {"5", K::Unsigned, Value(5u)},
        {"9007199254740993", K::Unsigned, Value(std::uint64_t{9007199254740993u})},
        {"18446744073709551615", K::Unsigned, Value(std::numeric_limits<std::uint64_t>::max())},
        {"-1", K::Signed, Value::signed_integer(-1)},
        {"-9223372036854775808", K::Signed,
         Value::signed_integer(std::numeric_limits<std::int64_t>::min())},
        // Integers beyond 64 bits become the nearest double.
        {"18446744073709551616", K::Double, Value(18446744073709551616.0)},
        {"-9223372036854775809", K::Double, Value(-9223372036854775808.0)},
        {"123456789012345678901234567890", K::Double, Value(1.2345678901234568e29)},
        {"5.0", K::Double, Value(5.0)},
        {"5.00", K::Double, Value(5.0)},
        {"1e2", K::Double, Value(100.0)},
        {"1E+2", K::Double, Value(100.0)},
        {"-2.5e-3", K::Double, Value(-0.0025)},
        {"0.1", K::Double, Value(0.1)},
        {"0.9868011474609375", K::Double, Value(0.9868011474609375)},
        {"2.2250738585072011e-308", K::Double, Value(2.2250738585072011e-308)},
        {"4.9e-324", K::Double, Value(std::numeric_limits<double>::denorm_min())},
        {"1.7976931348623157e308", K::Double, Value(std::numeric_limits<double>::max())},
        {"1e-400", K::Double, Value(0.0)},
    };
    for (const auto& c : cases) {
        const Value v = parsed(c.text);
        EXPECT_EQ(v.kind(), c.kind) << c.text;
        EXPECT_EQ(v, c.expected) << c.text;
        if (v.is_double()) {
            // Bit for bit: a wrongly rounded double changes the canonical text.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()),
                      std::bit_cast<std::uint64_t>(c.expected.as_double()))
                << c.text;
        }
    }
}

TEST(JsonParse, MinusZeroKeepsTheKindItIsWrittenIn) {
    // Without fraction or exponent it is an integer, equal to 0 and written as 0.
    const Value integer = parsed("-0");
    // Stops the test if the kind is wrong, since the comparisons below depend on it. The integer 0
    // and the double 0.0 are different values here because the kind takes part in equality.
    ASSERT_TRUE(integer.is_unsigned());
    EXPECT_EQ(integer, Value(0));
    EXPECT_NE(integer, Value(0.0));
    EXPECT_EQ(vesk_client_core::json::write(integer).value(), "0");
    for (const char* text : {"-0.0", "-0e5"}) {
        const Value v = parsed(text);
        ASSERT_TRUE(v.is_double()) << text;
        EXPECT_EQ(v.as_double(), 0.0) << text;
        // The comparison above cannot see the sign, as -0.0 == 0.0 holds, so the sign bit is
        // checked separately.
        EXPECT_TRUE(std::signbit(v.as_double())) << text;
    }
    EXPECT_TRUE(parsed("0").is_unsigned());
}

TEST(JsonParse, RefusesNumbersThatAreNotFiniteJson) {
    // Some of these are valid number syntax but too large for a double; the others break the JSON
    // grammar, for example by a leading zero, a missing digit or a plus sign.
    for (const char* text : {"1e400", "-1e400", "1e999999999999", "01", "-01", "1.", ".5", "+1",
                             "1e", "1e+", "-", "0x10", "NaN", "Infinity", "-Infinity", "1_000"}) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(JsonParse, NestingIsLimitedTo127LevelsCountingTheOutermostValue) {
    // The limit from both sides: 127 levels are accepted, one more is not.
    EXPECT_TRUE(parse(nested_arrays(127)));
    EXPECT_FALSE(parse(nested_arrays(128)));

    // Objects and arrays share one count: 126 objects and the array in the innermost one make 127
    // levels. The extra array put around them below makes 128.
    std::string objects;
    for (int i = 0; i < 126; ++i) {
        objects += "{\"a\":";
    }
    objects += "[1]" + std::string(126, '}');
    EXPECT_TRUE(parse(objects));
    EXPECT_FALSE(parse("[" + objects + "]"));

    // Scalars inside the deepest container are no level of their own.
    EXPECT_TRUE(parse(std::string(127, '[') + "0" + std::string(127, ']')));

    // Far deeper input stops at the limit without exhausting the stack.
    const auto deep = parse(std::string(1'000'000, '['));
    ASSERT_FALSE(deep);
    // The text is also unterminated and would be refused in any case, so the message has to show
    // that the depth was the reason.
    EXPECT_NE(deep.error().message.find("recursion limit"), std::string::npos);
}

TEST(JsonParse, OnlyWhitespaceMaySurroundTheValue) {
    for (const char* text : {"1", " 1", "1 ", " \t\n\r{} \r\n", "\"x\"\n"}) {
        EXPECT_TRUE(parse(text)) << text;
    }
    // JSON whitespace is space, tab, line feed and carriage return only; form feed, vertical tab,
    // no-break space and a byte order mark are refused. The literals are split before the 1
    // because a hex escape takes in every hex digit that follows it.
    const std::string refused[] = {
        "",
        " ",
        "1 2",
        "{}x",
        "[] []",
        "1,",
        "nullx",
        "true1",
        "\f1",
        "1\f",
        "\v1",
        std::string("1\0", 2),
        "1//",
        "/*c*/1",
        "\xC2\xA0"
        "1",
        "\xEF\xBB\xBF"
        "1",
        "1\xEF\xBB\xBF",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(parse(text)) << "text: " << text;
    }
    // A NUL byte does not end the text.
    for (const std::string& text : {"{}\0{\"a\":1}"s, "\0"s, "[1]\0"s, "[1\0]"s}) {
        EXPECT_FALSE(parse(text)) << "text: " << text;
    }
}

TEST(JsonParse, RefusesOtherSyntaxErrors) {
    // Covers trailing and missing commas, a missing colon, unquoted or single-quoted strings,
    // misspelt literals, and texts that end too early or begin with a closing bracket.
    for (const char* text :
         {"[1,]", "{\"a\":1,}", "[,1]", "{\"a\"}", "{\"a\" 1}", "{a:1}", "{'a':1}", "['a']",
          "[1 2]", "{\"a\":1 \"b\":2}", "tru", "nul", "True", "[", "{", "\"abc", "]", "}"}) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(JsonParse, RepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
    const Value v = parsed(R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":[2]},"a":4})");
    const Object& o = v.as_object();
    // Six members are written but only three keys differ. The key a stays in first place and holds
    // 4, its third and last value.
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o.members()[0].key, "a");
    EXPECT_EQ(o.members()[0].value, Value(4u));
    EXPECT_EQ(o.members()[1].key, "b");
    EXPECT_EQ(o.members()[2].key, "c");
    // The key is listed once, although it came back twice. The repeated x of the inner object is
    // not in this list.
    EXPECT_EQ(o.repeated_keys(), std::vector<std::string>{"a"});
    EXPECT_TRUE(o.repeated("a"));
    EXPECT_FALSE(o.repeated("b"));

    // Each object has its own list.
    const Object& inner = o.members()[2].value.as_object();
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner.members()[0].value, Value(Array{Value(2u)}));
    EXPECT_EQ(inner.repeated_keys(), std::vector<std::string>{"x"});

    EXPECT_TRUE(parsed(R"({"a":1,"b":2})").as_object().repeated_keys().empty());
    // Keys are compared after escapes are decoded.
    const Value escaped = parsed(R"({"a":1,"\u0061":2})");
    ASSERT_EQ(escaped.as_object().size(), 1u);
    EXPECT_EQ(escaped.as_object().members()[0].value, Value(2u));
}

TEST(JsonParse, RepeatedKeysInALargeObject) {
    // 2000 distinct keys, then every third of them again with a new value.
    std::string text = "{";
    // Every member ends with a comma here, so the text has to be closed by one more member without
    // a comma. That is the extra k3 below.
    for (int i = 0; i < 2000; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    for (int i = 0; i < 2000; i += 3) {
        text += "\"k" + std::to_string(i) + "\":\"again\",";
    }
    text += "\"k3\":\"last\"}";
    const Value v = parsed(text);
    const Object& o = v.as_object();
    // The 667 repeats and the extra k3 add no members; they only replace values.
    ASSERT_EQ(o.size(), 2000u);
    std::vector<std::string> expected_repeated;
    for (int i = 0; i < 2000; ++i) {
        const Member& m = o.members()[static_cast<std::size_t>(i)];
        ASSERT_EQ(m.key, test_support::numbered("k", i));
        // k3 is written three times, as 3, "again" and "last", and the last one counts.
        if (i == 3) {
            EXPECT_EQ(m.value, Value("last"));
        } else if (i % 3 == 0) {
            EXPECT_EQ(m.value, Value("again")) << m.key;
        } else {
            EXPECT_EQ(m.value, Value(static_cast<std::uint64_t>(i))) << m.key;
        }
        if (i % 3 == 0) {
            // Collected by place, each key once, so k3 appears a single time despite its two
            // repeats.
            expected_repeated.push_back(m.key);
        }
    }
    // Listed in the order of their places.
    EXPECT_EQ(o.repeated_keys(), expected_repeated);
}

TEST(JsonParse, AcceptsWellFormedUtf8) {
    // Mixes sequences of one to four bytes. DF BF, EF BF BF and F4 8F BF BF are the highest code
    // points for two, three and four bytes, so a bound set too low would fail here.
    const Value v =
        parsed("\"a\xC3\xA9\xDF\xBF\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"");
    EXPECT_EQ(v.as_string(),
              "a\xC3\xA9\xDF\xBF\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    EXPECT_TRUE(parse("{\"\xC3\xA9\":\"\x7F\"}"));
}

TEST(JsonParse, RefusesInvalidUtf8) {
    // Each text breaks a different rule, so a check that is dropped shows up by itself. The one
    // that starts with F8 has the shape of a five-byte sequence, a length UTF-8 does not have.
    const char* refused[] = {
        "\"\xFF\"",              // never a UTF-8 byte
        "\"\x80\"",              // lone continuation byte
        "\"\xC3\"",              // truncated two-byte sequence
        "\"\xE2\x82\"",          // truncated three-byte sequence
        "\"\xC0\xAF\"",          // overlong "/"
        "\"\xE0\x80\xAF\"",      // overlong three-byte
        "\"\xF0\x80\x80\xAF\"",  // overlong four-byte
        "\"\xED\xA0\x80\"",      // a surrogate encoded as UTF-8
        "\"\xF4\x90\x80\x80\"",  // beyond U+10FFFF
        "\"\xF8\x88\x80\x80\x80\"",
        "{\"\xFF\":1}",  // in a key
        "\xC3\xA9",      // outside a string
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(JsonParse, DecodesEveryEscape) {
    const Value v =
        parsed(R"("\"\\\/\b\f\n\r\t\u0000\u001F\u007f\u00e9\u20AC\uFFFF\ud83d\ude00\uDBFF\uDFFF")");
    // The s suffix keeps the whole length; without it the string would end at the NUL byte in the
    // middle.
    const std::string expected =
        "\"\\/\b\f\n\r\t\0\x1F\x7F\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"s;
    EXPECT_EQ(v.as_string(), expected);
    EXPECT_EQ(parsed(R"({"\n":1})").as_object().members()[0].key, "\n");
}

TEST(JsonParse, RefusesBadEscapesAndRawControlBytes) {
    // A high surrogate must be followed directly by an escaped low one, so lone, reversed and
    // doubled halves are refused. Bytes below 0x20 must be escaped inside strings, and the NUL
    // case needs its explicit length to stay in the text.
    const std::string refused[] = {
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\ud800x")",
        R"("\udbff\udbff")",
        R"("\ude00\ud83d")",
        R"("\x41")",
        R"("\U0041")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\')",
        R"("\a")",
        "\"\t\"",
        "\"\n\"",
        "\"\x01\"",
        std::string("\"\0\"", 3),
        "\"\x1F\"",
        R"({"\ud800":1})",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(parse(text)) << "text: " << text;
    }
    // 0x7F is a control character too, but JSON allows it unescaped.
    EXPECT_TRUE(parse("\"\x7F\""));
}

TEST(JsonParse, MessagesNameThePlaceWithoutTheLibraryPrefix) {
    const auto bad = parse("[1, 2,, 3]");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.find("[json.exception"), std::string::npos)
        << bad.error().message;
    // Columns count from 1: in [1, 2,, 3] the second of the two commas is the seventh byte, the
    // first one that does not fit.
    EXPECT_NE(bad.error().message.find("line 1, column 7"), std::string::npos)
        << bad.error().message;

    const auto trailing = parse("{} x");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().message.find("end of input"), std::string::npos)
        << trailing.error().message;

    const auto overflow = parse("[1e400]");
    ASSERT_FALSE(overflow);
    // Compared in full, because a number that is too large is reported by its token and not by a
    // place.
    EXPECT_EQ(overflow.error().message, "number overflow parsing '1e400'");
}

TEST(JsonParse, MessagesStayShortAndAscii) {
    // Each text would make a message long or non-ASCII if the offending input were quoted in full.
    // The first holds 2^20, or 1048576, letters.
    const std::string huge_token[] = {
        test_support::concat({"\"", std::string(1 << 20, 'a')}),  // unterminated string
        // An invalid byte after a long prefix.
        test_support::concat({"[\"", std::string(1000, 'b'), "\xFF\"]"}),
        "{\"\xC3\xA9\xFF\":1}",                                         // invalid byte in a key
        test_support::concat({"1", std::string(100000, '0'), "e400"}),  // overflowing number
        test_support::concat({"[", std::string(5000, '7'), "x]"}),      // invalid literal
    };
    for (const std::string& text : huge_token) {
        const auto v = parse(text);
        ASSERT_FALSE(v);
        const std::string& message = v.error().message;
        EXPECT_LT(message.size(), 200u) << message;
        for (char c : message) {
            // The cast is needed because char may be signed: a byte such as 0xC3 would then be
            // negative and pass the comparison.
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << message;
        }
    }
}

}  // namespace
}  // namespace vesk_client_core::json

// The compact kind-preserving writer and JSON value equality.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/value/json.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::json {
namespace {

using namespace std::string_literals;

// Same kinds, member keys and member order at every level.
bool same_shape(const Value& a, const Value& b) {
    // Kinds are compared first because the accessors below are called on both values after asking
    // only a for its kind.
    if (a.kind() != b.kind()) {
        return false;
    }
    if (a.is_array()) {
        // Sizes have to match before the loop, which indexes b by the positions of a.
        if (a.as_array().size() != b.as_array().size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.as_array().size(); ++i) {
            if (!same_shape(a.as_array()[i], b.as_array()[i])) {
                return false;
            }
        }
    }
    if (a.is_object()) {
        const auto& am = a.as_object().members();
        const auto& bm = b.as_object().members();
        if (am.size() != bm.size()) {
            return false;
        }
        for (std::size_t i = 0; i < am.size(); ++i) {
            // Members are paired by position, so {"a":1,"b":2} against {"b":2,"a":1} fails here,
            // although operator== calls the two equal.
            if (am[i].key != bm[i].key || !same_shape(am[i].value, bm[i].value)) {
                return false;
            }
        }
    }
    // Equality of values takes 0.0 and -0.0 as the same number, so the sign is checked here. Any
    // other difference between two doubles is left to the caller's own equality check.
    if (a.is_double()) {
        return std::signbit(a.as_double()) == std::signbit(b.as_double());
    }
    return true;
}

struct WriteCase {
    Value value;
    std::string text;
};

TEST(JsonWrite, WritesCompactKindPreservingText) {
    // The text has to show the kind: 5.0 keeps its point while 5u is bare digits. 1e20 is still
    // spelt out with a trailing .0, and from 1e21 on the rows expect an exponent.
    const WriteCase cases[] = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(5.0), "5.0"},
        {Value(5u), "5"},
        {Value(0.0), "0.0"},
        {Value(-0.0), "-0.0"},
        {Value(-1.5), "-1.5"},
        {Value(0.1), "0.1"},
        {Value(1e20), "100000000000000000000.0"},
        {Value(1e21), "1e+21"},
        {Value(1.5e-7), "1.5e-7"},
        {Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {Value(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value::signed_integer(7), "7"},
        {Value("a\"b\\c\x01\x1F\x7F/\xC3\xA9\b\f\n\r\t"), R"("a\"b\\c\u0001\u001f)"
                                                          "\x7F/\xC3\xA9"
                                                          R"(\b\f\n\r\t")"},
        {Value("\0"s), R"("\u0000")"},
        {Value(Array{}), "[]"},
        {Value(Object{}), "{}"},
        {Value(Array{Value(1u), Value(2.0), Value("x"), Value()}), R"([1,2.0,"x",null])"},
        // Insertion order, array-index keys included, at every level.
        {Value(Object{{"b", Value(1u)},
                      {"10", Value(Object{{"z", Value()}, {"1", Value(false)}})},
                      {"a", Value(Array{Value(Object{})})}}),
         R"({"b":1,"10":{"z":null,"1":false},"a":[{}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write(c.value).value(), c.text);
    }
}

TEST(JsonWrite, ANumberThatIsNotFiniteHasNoText) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The last two values hide the bad number two levels down and behind a good member, so a
    // refusal has to travel out of nested containers and leave no partial text.
    const Value refused[] = {
        Value(nan),
        Value(-inf),
        Value(Array{Value(1u), Value(Array{Value(inf)})}),
        Value(Object{{"a", Value("x")}, {"b", Value(Object{{"c", Value(nan)}})}}),
    };
    for (const Value& value : refused) {
        const auto written = write(value);
        // The streamed value() is evaluated only when the assertion fails, which is when a text
        // does exist.
        ASSERT_FALSE(written) << written.value();
        EXPECT_EQ(written.error().message, "a number that is not finite has no JSON text");
        // Inside the core the refusal is InvalidEncoding.
        EXPECT_EQ(convert_error(written.error()), Error::InvalidEncoding);
    }
}

TEST(JsonWrite, KindsAndOrderSurviveAWriteParseRoundTrip) {
    // The inputs need not be in the writer's own spelling: 1e300 comes back as 1e+300. That is why
    // the loop compares the two parsed values and the two written texts, and never the input with
    // the output.
    const char* texts[] = {
        "5.0",
        "5",
        "-5",
        "-0",
        "0.0",
        "1e300",
        "123456789012345678901234567890",
        "18446744073709551615",
        "-9223372036854775808",
        "4.9e-324",
        "2.5e-7",
        "1e21",
        "100000000000000000000.0",
        R"({"z":[1,1.0,-1,-1.0,{"y":0.5,"0":null}],"a":"\u0000\u00e9\ud83d\ude00","":{}})",
        R"({"a":1,"b":2,"a":3.0})",
        R"([[[[[true,false,null]]]]])",
    };
    for (const char* text : texts) {
        auto first = parse(text);
        ASSERT_TRUE(first) << text;
        const std::string written = write(*first).value();
        auto second = parse(written);
        ASSERT_TRUE(second) << written;
        // Equality ignores member order and the sign of zero, so it is paired with same_shape,
        // which checks those two but not the scalar values.
        EXPECT_EQ(*second, *first) << text;
        EXPECT_TRUE(same_shape(*second, *first)) << text << " -> " << written;
        // Writing a second time must change nothing: the first written text is already in its
        // final form.
        EXPECT_EQ(write(*second).value(), written) << text;
    }
}

TEST(JsonWrite, EveryDoubleKeepsItsBitsThroughText) {
    // A spread of bit patterns over the whole finite range.
    std::uint64_t bits = 0x9E3779B97F4A7C15u;
    // The shifts and xors can each be undone, so a nonzero start never reaches zero and gets
    // stuck. The fixed start makes each run test the same 20000 patterns.
    for (int i = 0; i < 20000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        const double x = std::bit_cast<double>(bits);
        // Patterns for infinity and NaN are skipped because write refuses them and value() below
        // needs a text.
        if (!std::isfinite(x)) {
            continue;
        }
        const std::string text = write(Value(x)).value();
        auto back = parse(text);
        ASSERT_TRUE(back) << text;
        ASSERT_TRUE(back->is_double()) << text;
        // Bits are compared instead of doubles, since == would accept 0.0 for -0.0.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), bits) << text;
    }
}

struct EqualityCase {
    const char* a;
    const char* b;
    bool equal;
};

TEST(JsonEquality, ComparesKindsValuesAndMembersInAnyOrder) {
    // Rows with unlike spellings turn on what the parser makes of them: 0.10000000000000001 rounds
    // to the same double as 0.1, and in {"a":1,"a":2} the later member counts, so it equals
    // {"a":2}.
    const EqualityCase cases[] = {
        {"1", "1.0", false},
        {"-1", "-1.0", false},
        {"5.0", "5.00", true},
        {"5.0", "5e0", true},
        {"0.1", "0.10000000000000001", true},
        {"1", "1", true},
        {"18446744073709551615", "18446744073709551615.0", false},
        {"null", "false", false},
        {"0", "false", false},
        {"\"1\"", "1", false},
        {"\"a\"", "\"\\u0061\"", true},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {"[]", "{}", false},
        {R"({"a":1,"b":[2.0]})", R"({"b":[2.0],"a":1})", true},
        {R"({"a":1,"b":[2.0]})", R"({"b":[2],"a":1})", false},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"c":2})", R"({"a":1,"b":2})", false},
        {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1}})", true},
        {R"({"a":1,"a":2})", R"({"a":2})", true},
    };
    for (const auto& c : cases) {
        auto a = parse(c.a);
        auto b = parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(*a == *b, c.equal) << c.a << " vs " << c.b;
        // Both directions are checked, so a member present on one side only is noticed whichever
        // side it is on.
        EXPECT_EQ(*b == *a, c.equal) << c.b << " vs " << c.a;
    }
}

TEST(JsonEquality, IntegersCompareByValueWhateverTheirKind) {
    EXPECT_EQ(Value(1u), Value::signed_integer(1));
    // These two share one 64-bit pattern, all ones, so a comparison of raw bits would wrongly call
    // them equal.
    EXPECT_NE(Value(std::numeric_limits<std::uint64_t>::max()), Value::signed_integer(-1));
    EXPECT_EQ(Value(-3), Value::signed_integer(-3));
}

TEST(JsonEquality, LargeObjectsInAnyMemberOrder) {
    Object forward;
    Object backward;
    // Step i gives forward number i and backward number 99 - i, so both end with the same 100
    // pairs in opposite order.
    for (int i = 0; i < 100; ++i) {
        forward.append(test_support::numbered("k", i), Value(static_cast<std::uint64_t>(i)));
        backward.append(test_support::numbered("k", 99 - i),
                        Value(static_cast<std::uint64_t>(99 - i)));
    }
    EXPECT_EQ(Value(forward), Value(backward));

    Object changed = backward;
    // Index 50 of backward holds number 49, from 99 - 50, so exactly one value differs from
    // forward.
    changed.members()[50].value = Value(1000u);
    EXPECT_NE(Value(forward), Value(changed));

    Object renamed = backward;
    // The member count and the values stay as they were, so only the comparison of keys can tell
    // these objects apart.
    renamed.members()[50].key = "other";
    EXPECT_NE(Value(forward), Value(renamed));
}

}  // namespace
}  // namespace vesk_client_core::json

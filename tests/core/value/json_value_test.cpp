// The value type itself: its size, empty strings, arrays and objects without
// a box, deep copies, and a value taking one of its own elements.
#include <gtest/gtest.h>

#include <string>

#include "core/value/json.hpp"

namespace vesk_client_core::json {
namespace {

TEST(JsonValue, HoldsEveryKindInSixteenBytes) {
    EXPECT_EQ(sizeof(Value), 16u);
    // A hostile answer of a million zeros costs sixteen bytes per element.
    EXPECT_LE(sizeof(Member), 48u);
}

TEST(JsonValue, EmptyContainersReadAndGrowLikeAnyOther) {
    Value text{std::string()};
    Value list{Array{}};
    Value members{Object{}};
    EXPECT_EQ(text.as_string(), "");
    EXPECT_TRUE(list.as_array().empty());
    EXPECT_TRUE(members.as_object().empty());
    EXPECT_EQ(text, Value(""));
    EXPECT_EQ(list, Value(Array{}));
    EXPECT_NE(list, Value(Object{}));

    text.as_string() += "x";
    list.as_array().push_back(Value(1));
    members.as_object().set("a", Value(true));
    EXPECT_EQ(write(text).value(), R"("x")");
    EXPECT_EQ(write(list).value(), "[1]");
    EXPECT_EQ(write(members).value(), R"({"a":true})");
}

TEST(JsonValue, CopiesAreDeepAndMovesLeaveNull) {
    Value original(Array{Value(Object{{"k", Value("text of some length")}})});
    Value copy = original;
    copy.as_array()[0].as_object().set("k", Value(2));
    EXPECT_EQ(write(original).value(), R"([{"k":"text of some length"}])");
    EXPECT_EQ(write(copy).value(), R"([{"k":2}])");

    Value moved = std::move(original);
    EXPECT_TRUE(original.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved, Value(Array{Value(Object{{"k", Value("text of some length")}})}));
}

TEST(JsonValue, AValueTakesOneOfItsOwnElements) {
    Value v(Array{Value(Array{Value("inner"), Value(2)}), Value(3)});
    v = std::move(v.as_array()[0]);
    EXPECT_EQ(write(v).value(), R"(["inner",2])");
    v = v.as_array()[0];
    EXPECT_EQ(v, Value("inner"));
}

}  // namespace
}  // namespace vesk_client_core::json

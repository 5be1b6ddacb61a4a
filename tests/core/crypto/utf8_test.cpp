/*
 * Tests the UTF-8 decoder one step at a time and over whole texts. A table gives next_utf8() a
 * byte sequence and the expected length, validity and scalar, and the same row then serves as a
 * whole text for valid_utf8().
 */
#include "core/crypto/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vesk_client_core::crypto {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(CryptoUtf8, EachSequenceGivesItsLengthAndScalar) {
    struct Case {
        std::string_view bytes;
        Utf8Step step;
    };
    // The valid rows sit mostly at the lowest and highest scalar of each length. For example E2 80
    // 83 carries the bits 2, 0 and 3, which gives 0x2003. The last literal is split because a hex
    // escape would otherwise take the A as another digit.
    const std::vector<Case> cases{
        {"A", {1, true, U'A'}},
        {"\x7F", {1, true, 0x7F}},
        {"\xC2\x80", {2, true, 0x80}},
        {"\xDF\xBF", {2, true, 0x7FF}},
        {"\xE0\xA0\x80", {3, true, 0x800}},
        {"\xE2\x80\x83", {3, true, 0x2003}},
        {"\xED\x9F\xBF", {3, true, 0xD7FF}},
        {"\xEF\xBF\xBF", {3, true, 0xFFFF}},
        {"\xF0\x90\x80\x80", {4, true, 0x10000}},
        {"\xF0\x9F\x98\x80", {4, true, 0x1F600}},
        {"\xF4\x8F\xBF\xBF", {4, true, 0x10FFFF}},
        // Ill-formed: the maximal subpart is taken.
        {"\x80", {1, false, 0xFFFD}},
        {"\xC0\xAF", {1, false, 0xFFFD}},          // overlong
        {"\xE0\x80\x80", {1, false, 0xFFFD}},      // overlong
        {"\xED\xA0\x80", {1, false, 0xFFFD}},      // surrogate
        {"\xF4\x90\x80\x80", {1, false, 0xFFFD}},  // above U+10FFFF
        {"\xE2\x80", {2, false, 0xFFFD}},          // cut short
        {"\xF0\x9F\x98"
         "A",
         {3, false, 0xFFFD}},
    };
    for (const Case& c : cases) {
        const Utf8Step step = next_utf8(bytes_of(c.bytes));
        EXPECT_EQ(step.length, c.step.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(step.valid, c.step.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(static_cast<std::uint32_t>(step.scalar),
                  static_cast<std::uint32_t>(c.step.scalar))
            << testing::PrintToString(c.bytes);
        // A row is valid as a text only if its first step is valid and uses up all bytes.
        EXPECT_EQ(valid_utf8(c.bytes), c.step.valid && step.length == c.bytes.size());
    }
}

TEST(CryptoUtf8, ATextIsValidWhenEverySequenceIs) {
    EXPECT_TRUE(valid_utf8(std::string_view()));
    EXPECT_TRUE(valid_utf8("Zo\xC3\xA9 \xF0\x9F\x98\x80 ok"));
    EXPECT_FALSE(valid_utf8("ok \xFF"));
    EXPECT_FALSE(valid_utf8("\xC3"));
    // The explicit length keeps the zero byte and what follows it; built from the bare pointer,
    // the view would end after "a" and miss the bad byte.
    EXPECT_FALSE(valid_utf8(std::string_view("a\0\xC3", 3)));
    EXPECT_TRUE(valid_utf8(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace vesk_client_core::crypto

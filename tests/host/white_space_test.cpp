#include "host/native/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client_lib::native {
namespace {

TEST(WhiteSpace, TrimsTheWholeUnicodeSetAtBothEnds) {
    // Every White_Space code point of PropList.txt.
    const std::vector<std::string> spaces{
        "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
        "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
        "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    ASSERT_EQ(spaces.size(), 25u);
    for (const std::string& space : spaces) {
        const std::string text = space + space + "a" + space + "b" + space;
        EXPECT_EQ(trim_white_space(text), "a" + space + "b") << "U+" << text;
        EXPECT_EQ(trim_white_space(space + space), "");
    }
}

TEST(WhiteSpace, LeavesOtherCharactersAlone) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"abc", "abc"},
        {"{\"type\":\"x\"}\n", "{\"type\":\"x\"}"},
        // Zero-width space, word joiner, BOM and NUL are not White_Space.
        {"\u200b x \u200b", "\u200b x \u200b"},
        {"\u2060x\ufeff", "\u2060x\ufeff"},
        {std::string("\0 x", 3), std::string("\0 x", 3)},
        // A character whose last byte looks like a space byte is not cut.
        {"\u00e9 ", "\u00e9"},
        {" \U0001F600 ", "\U0001F600"},
        {"\u3000\u00a0\u0085", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    }
}

}  // namespace
}  // namespace client_lib::native

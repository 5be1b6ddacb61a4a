/*
 * Checks the reading and the ordering of version texts: which texts parse_version() accepts, how
 * it splits them, and how the comparison operators rank the results. Tests that need a value go
 * through parsed(), which records a text that does not parse as a failure.
 */
#include "shell/updater/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk_shell::updater {
namespace {

// Falls back to a default Version after a failure, so the calling test goes on without reading an
// empty result.
Version parsed(const std::string& text) {
    auto version = parse_version(text);
    EXPECT_TRUE(version) << text;
    return version.value_or(Version{});
}

TEST(SemanticVersionTest, ReadsTheParts) {
    // The hyphen inside x-y does not split the identifier. Leading zeros are kept in the build
    // part (007), while the prerelease in 0.4.0-01 is refused below.
    Version v = parsed("12.0.345-rc.1.x-y+build.007");
    EXPECT_EQ(v.major, 12u);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.patch, 345u);
    EXPECT_EQ(v.prerelease, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v.build, "build.007");
}

TEST(SemanticVersionTest, RefusesTextsThatAreNoSemanticVersion) {
    // The first number of the last text is 2^64, one above the largest 64-bit value.
    for (const char* text : {"", "0.4", "0.4.0.1", "v0.4.0", "00.4.0", "0.04.0", "0.4.00", "0.4.0-",
                             "0.4.0-rc..1", "0.4.0-01", "0.4.0+", "0.4.0+a..b", "0.4.0-rc_1",
                             " 0.4.0", "0.4.0 ", "0.-4.0", "0.4.x", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
    }
}

TEST(SemanticVersionTest, OrdersByPrecedence) {
    // Each version is below the next one.
    const std::vector<std::string> ascending{"0.2.9",
                                             "0.3.0-alpha",
                                             "0.3.0-alpha.1",
                                             "0.3.0-alpha.beta",
                                             "0.3.0-beta",
                                             "0.3.0-beta.2",
                                             "0.3.0-beta.11",
                                             "0.3.0-rc.1",
                                             "0.3.0",
                                             "0.3.1",
                                             "0.3.10",
                                             "0.4.0-1",
                                             "0.4.0-99999999999999999999999",
                                             "0.4.0-rc",
                                             "0.4.0",
                                             "1.0.0",
                                             "18446744073709551615.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(parsed(ascending[i]), parsed(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(parsed(ascending[i + 1]), parsed(ascending[i]));
    }
}

TEST(SemanticVersionTest, BuildMetadataHasNoPrecedence) {
    // Equality leaves out build, although the parsed value keeps it.
    EXPECT_EQ(parsed("0.3.0+linux.2"), parsed("0.3.0"));
    EXPECT_EQ(parsed("0.3.0-rc.1+a"), parsed("0.3.0-rc.1+b"));
}

}  // namespace
}  // namespace vesk_shell::updater

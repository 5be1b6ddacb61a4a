/*
 * Checks how read_release_comment picks the version and platform out of a trusted comment, and the
 * exact failure text when either is absent or repeated.
 */
#include "shell/updater/release_comment.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk_shell::updater {
namespace {

// The fields may come in either order, split by spaces, a run of spaces or tabs. Other fields are
// passed over, whether they have a colon, as timestamp does, or not, as hashed does.
TEST(ReleaseCommentTest, ReadsTheVersionAndPlatformAmongOtherFields) {
    struct Case {
        std::string comment;
        std::string version;
        std::string platform;
    };
    const Case cases[] = {
        {"version:0.4.0 platform:linux-x86_64", "0.4.0", "linux-x86_64"},
        {"platform:linux-x86_64  version:1.0.0-rc.1+b.7", "1.0.0-rc.1+b.7", "linux-x86_64"},
        {"timestamp:1777636800\tfile:vesk-0.4.0\tversion:0.4.0\tplatform:linux-x86_64\thashed",
         "0.4.0", "linux-x86_64"},
    };
    for (const Case& c : cases) {
        auto release = read_release_comment(c.comment);
        ASSERT_TRUE(release) << c.comment << ": " << release.error().text;
        EXPECT_EQ(release->version, c.version) << c.comment;
        EXPECT_EQ(release->platform, c.platform) << c.comment;
    }
}

// An empty value counts as not named, and names match by case, so "Version:0.4.0" names no
// version. A repeated field is refused with a message of its own even when both fields are
// present; neither the first nor the last value wins.
TEST(ReleaseCommentTest, RefusesACommentThatDoesNotNameBothOnce) {
    const std::string unnamed =
        "the update's trusted comment does not name its version and platform "
        "(\"version:VERSION platform:PLATFORM\")";
    struct Case {
        std::string comment;
        std::string failure;
    };
    const Case cases[] = {
        {"", unnamed},
        {"timestamp:1777636800\tfile:vesk-0.4.0\thashed", unnamed},
        {"version:0.4.0", unnamed},
        {"version: platform:linux-x86_64", unnamed},
        {"version 0.4.0 platform linux-x86_64", unnamed},
        {"Version:0.4.0 platform:linux-x86_64", unnamed},
        {"version:0.4.0 platform:linux-x86_64 version:9.9.9",
         "the update's trusted comment names its version twice"},
        {"platform:linux-x86_64 version:0.4.0 platform:darwin-aarch64",
         "the update's trusted comment names its platform twice"},
    };
    // The whole message is compared, so a change of wording in the reader must be made here too.
    for (const Case& c : cases) {
        auto release = read_release_comment(c.comment);
        ASSERT_FALSE(release) << '"' << c.comment << '"';
        EXPECT_EQ(release.error().text, c.failure) << '"' << c.comment << '"';
    }
}

}  // namespace
}  // namespace vesk_shell::updater

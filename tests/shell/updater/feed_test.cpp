/*
 * Checks how read_feed turns the text of an update feed into an offer for a program running
 * version 0.3.0. The result has two layers: a failure means the feed is malformed, a success
 * without a value means there is nothing to offer, and a success with a value carries the version,
 * address, signature and optional notes and date. The tests take these outcomes in turn, with
 * linux-x86_64 as the platform whose entry is expected to be picked.
 */
#include "shell/updater/feed.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk_shell::updater {
namespace {

// Dereferenced without a check while the statics are initialised, so the text must be a valid
// version.
const Version running = *parse_version("0.3.0");

// A feed with the version and, unless empty, one platform entry.
std::string feed(const std::string& version, const std::string& platform = "linux-x86_64") {
    // An empty platform name gives an empty "platforms" object, not a missing member, so the feed
    // stays well formed. The doubled backslashes leave \n escapes in the JSON, which become line
    // feeds only when it is parsed.
    std::string platforms =
        platform.empty() ? "{}"
                         : "{\"" + platform + "\":{\"url\":\"https://updates.example/vesk-" +
                               version + "\",\"signature\":\"untrusted comment: x\\nRUQ\\n\"}}";
    return "{\"version\":\"" + version +
           "\",\"notes\":\"Corrections\",\"pub_date\":\"2026-05-01T12:00:00Z\",\"platforms\":" +
           platforms + "}";
}

TEST(UpdateFeedTest, OffersANewerVersionForThisPlatform) {
    auto offer = read_feed(feed("0.4.0"), running);
    ASSERT_TRUE(offer) << offer.error().text;
    // The line before asks whether the feed was readable, this one whether it holds an offer.
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version, "0.4.0");
    EXPECT_EQ((*offer)->notes, "Corrections");
    EXPECT_EQ((*offer)->date, "2026-05-01T12:00:00Z");
    EXPECT_EQ((*offer)->url, "https://updates.example/vesk-0.4.0");
    EXPECT_EQ((*offer)->signature, "untrusted comment: x\nRUQ\n");
}

TEST(UpdateFeedTest, OffersNothingWithoutANewerVersionOrAnEntry) {
    struct Case {
        const char* name;
        std::string text;
    };
    // These feeds are valid and must not fail. Versions compare by semantic versioning: build
    // metadata is ignored, so 0.3.0+linux equals 0.3.0, and a pre-release such as 0.3.0-rc.2 ranks
    // below its release.
    const Case cases[] = {
        {"equal version", feed("0.3.0")},
        {"equal version with build metadata", feed("0.3.0+linux")},
        {"lower version", feed("0.2.9")},
        {"pre-release of the running version", feed("0.3.0-rc.2")},
        {"no platforms at all", feed("0.4.0", "")},
        {"only another platform", feed("0.4.0", "darwin-aarch64")},
        {"platform name differing in case", feed("0.4.0", "Linux-x86_64")},
    };
    for (const Case& c : cases) {
        auto offer = read_feed(c.text, running);
        ASSERT_TRUE(offer) << c.name << ": " << offer.error().text;
        EXPECT_FALSE(*offer) << c.name;
    }
    // 0.3.1 is compared with 0.3.0 first and is higher; the rc.1 only places it below the final
    // 0.3.1.
    auto prerelease = read_feed(feed("0.3.1-rc.1"), running);
    ASSERT_TRUE(prerelease && *prerelease) << "a pre-release above the running version";
}

TEST(UpdateFeedTest, NotesAndDateMayBeAbsentOrNull) {
    // The text is pasted in as it stands, so the non-empty variant brings its own trailing comma.
    // The scheme in capitals below also shows that its letter case does not matter.
    for (const char* members : {"", "\"notes\":null,\"pub_date\":null,"}) {
        std::string text = std::string("{\"version\":\"1.0.0\",") + members +
                           "\"platforms\":{\"linux-x86_64\":{\"url\":\"HTTPS://u.example/p\","
                           "\"signature\":\"s\"}}}";
        auto offer = read_feed(text, running);
        ASSERT_TRUE(offer && *offer) << text;
        EXPECT_FALSE((*offer)->notes);
        EXPECT_FALSE((*offer)->date);
    }
}

TEST(UpdateFeedTest, RefusesMalformedFeeds) {
    const std::string entry = R"({"url":"https://u.example/p","signature":"s"})";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"", "not JSON"},
        {"{\"version\":\"0.4.0\"", "not JSON"},
        {"<html>Not found</html>", "not JSON"},
        {"[\"0.4.0\"]", "not a JSON object"},
        {R"({"platforms":{}})", "no \"version\""},
        {R"({"version":4,"platforms":{}})", "no \"version\""},
        {R"({"version":"v0.4.0","platforms":{}})", "\"v0.4.0\" is not a semantic version"},
        {R"({"version":"0.4","platforms":{}})", "\"0.4\" is not a semantic version"},
        {R"({"version":"0.4.0"})", "no \"platforms\" object"},
        {R"({"version":"0.4.0","platforms":[]})", "no \"platforms\" object"},
        {R"({"version":"0.4.0","notes":5,"platforms":{}})", "\"notes\" is not a text"},
        {R"({"version":"0.4.0","pub_date":{},"platforms":{}})", "\"pub_date\" is not a text"},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":"https://u.example/p"}})",
         "the entry for linux-x86_64 is not an object"},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "the entry for linux-x86_64 has no https \"url\""},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"http://u.example/p","signature":"s"}}})",
         "the entry for linux-x86_64 has no https \"url\""},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://","signature":"s"}}})",
         "the entry for linux-x86_64 has no https \"url\""},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://u.example/p"}}})",
         "the entry for linux-x86_64 has no \"signature\""},
        {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":""}}})",
         "the entry for linux-x86_64 has no \"signature\""},
        // A malformed feed stays a failure when it offers nothing newer.
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"ftp://u.example/p","signature":"s"}}})",
         "the entry for linux-x86_64 has no https \"url\""},
    };
    for (const Case& c : cases) {
        auto offer = read_feed(c.text, running);
        ASSERT_FALSE(offer) << c.text;
        // rfind with position 0 matches only at the start, so the message may go on after the
        // reason with further detail.
        EXPECT_EQ(offer.error().text.rfind("the update feed is malformed: " + c.reason, 0), 0u)
            << c.text << " gave: " << offer.error().text;
    }
    // The check of the entry never looks at other platforms' entries.
    auto other = read_feed(
        R"({"version":"0.4.0","platforms":{"windows-x86_64":7,"linux-x86_64":)" + entry + "}}",
        running);
    // The 7 would be refused as the entry for linux-x86_64, but under another platform's name it
    // does no harm.
    EXPECT_TRUE(other && *other);
}

}  // namespace
}  // namespace vesk_shell::updater

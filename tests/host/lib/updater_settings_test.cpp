/*
 * Checks how updater_settings turns a description into the running version, the feed address and
 * the public key, or into an error with a fixed text. One test uses the description as built, one
 * changes it to show that the results follow it, and one replaces its plugin settings with
 * unusable ones.
 */
#include "host/lib/updater_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/lib/assets.hpp"
#include "host/lib/build_settings.hpp"
#include "host/lib/run.hpp"

namespace client_lib {
namespace {

namespace json = vesk_client_core::json;

// Builds a new description at each call, so a test may change its own without touching another's.
vesk_shell::Description built() {
    return run::inner(assets::table());
}

// Wraps the two values as the "updater" member of a plugins object. They are taken as they come,
// whatever their type, so that the refusal cases can pass wrong ones.
json::Object updater_module(json::Value endpoints, json::Value key) {
    json::Object updater;
    updater.append("endpoints", std::move(endpoints));
    updater.append("pubkey", std::move(key));
    json::Object plugins;
    plugins.append("updater", json::Value(std::move(updater)));
    return plugins;
}

TEST(UpdaterSettings, TheDescriptionGivesTheProjectVersionTheFeedAndTheKey) {
    const vesk_shell::Description description = built();
    EXPECT_EQ(description.identity.version, VESK_PROJECT_VERSION);
    EXPECT_EQ(description.package.version_text(), VESK_PROJECT_VERSION);

    auto settings = updater_settings(description);
    // On failure the error text is printed and the test ends before the result is read.
    ASSERT_TRUE(settings) << settings.error().text;
    EXPECT_EQ(settings->running_version, VESK_PROJECT_VERSION);
    EXPECT_EQ(settings->feed_url, "https://" + std::string(settings::update_host) +
                                      "/channels/client/stable/update.json");
    EXPECT_EQ(settings->public_key, settings::update_public_key);
}

TEST(UpdaterSettings, FollowTheDescriptionRatherThanFixedValues) {
    vesk_shell::Description description = built();
    // Only the package version changes, not identity.version, so "1.12.3" below shows that the
    // running version comes from the package.
    description.package.version.major = 1;
    description.package.version.minor = 12;
    description.package.version.patch = 3;
    description.plugins =
        updater_module(json::Value(json::Array{json::Value("https://127.0.0.1:8443/update.json")}),
                       json::Value("a key"));
    auto settings = updater_settings(description);
    ASSERT_TRUE(settings) << settings.error().text;
    EXPECT_EQ(settings->running_version, "1.12.3");
    EXPECT_EQ(settings->feed_url, "https://127.0.0.1:8443/update.json");
    EXPECT_EQ(settings->public_key, "a key");
}

TEST(UpdaterSettings, RefusesADescriptionWithoutUsableSettings) {
    const std::string prefix = "the application's updater settings are unusable: ";
    // A valid list of one address. The key case uses it so that the key is the sole cause of its
    // failure.
    const json::Value one(json::Array{json::Value("https://updates.example/update.json")});
    struct Case {
        const char* name;
        json::Object plugins;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"no updater module", json::Object{}, prefix + "no \"updater\" object"},
        {"two addresses",
         updater_module(json::Value(json::Array{one.as_array()[0], one.as_array()[0]}),
                        json::Value("k")),
         prefix + "\"endpoints\" is not a list of one address"},
        {"an address that is no text",
         updater_module(json::Value(json::Array{json::Value(1)}), json::Value("k")),
         prefix + "\"endpoints\" is not a list of one address"},
        {"a key that is no text", updater_module(one, json::Value(nullptr)),
         prefix + "no \"pubkey\" text"},
    };
    for (const Case& c : cases) {
        // A fresh description for each case: apart from the plugins, it is the one the first test
        // accepts.
        vesk_shell::Description description = built();
        description.plugins = c.plugins;
        auto settings = updater_settings(description);
        ASSERT_FALSE(settings) << c.name;
        EXPECT_EQ(settings.error().text, c.failure) << c.name;
    }
}

}  // namespace
}  // namespace client_lib

/*
 * Checks the text rules that decide what a page may reach: a command name is split into module and
 * operation, and that pair is then matched, with the window label and page address, against the
 * granted patterns. A separate rule filters the addresses handed to the opener. The grants come
 * from the shared test description, so a change there can change the results expected here. The
 * last test goes through open_url itself to see a refusal come back as an error.
 */
#include "shell/core/access.hpp"

#include <gtest/gtest.h>

#include "shell/core/modules/opener.hpp"
#include "test_description.hpp"

namespace vesk_shell {
namespace {

// Both parts must be non-empty and the prefix is case-sensitive. Anything else yields no module
// call.
TEST(ModuleCall, SplitsPluginNamesOnly) {
    auto call = module_call("plugin:store|load");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->module, "store");
    EXPECT_EQ(call->operation, "load");
    EXPECT_FALSE(module_call("native_send"));
    EXPECT_FALSE(module_call("plugin:store"));
    EXPECT_FALSE(module_call("plugin:|load"));
    EXPECT_FALSE(module_call("plugin:store|"));
    EXPECT_FALSE(module_call("Plugin:store|load"));
}

TEST(Wildcard, StarMatchesAnyRunAndTheWholeTextMustMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // In "*.png" against "x.png.png" the star has to take "x.png". A matcher that settled for the
    // first ".png" would have text left over and wrongly fail.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"*", "", true},
        {"https://*", "https://", true},
        {"https://*", "http://x", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*.png", "x.png.png", true},
        {"ab", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

TEST(AccessRules, OnlyTheWindowMainOnOurSchemeIsAdmitted) {
    const AccessRules rules = testing::main_window_rules();
    EXPECT_TRUE(rules.admits("store", "load", "main", "vesk://app/index.html"));
    EXPECT_TRUE(rules.admits("app", "version", "main", "vesk://app"));
    EXPECT_FALSE(rules.admits("store", "load", "Main", "vesk://app/index.html"));
    EXPECT_FALSE(rules.admits("store", "load", "main-2", "vesk://app/index.html"));
    EXPECT_FALSE(rules.admits("store", "load", "main", "https://example.org/"));
    EXPECT_FALSE(rules.admits("store", "load", "main", "vesk://application/index.html"));
    EXPECT_FALSE(rules.admits("store", "load", "main", "vesk://app.evil/index.html"));
    EXPECT_FALSE(rules.admits("process", "exit", "main", "vesk://app/index.html"));
    // Grants go by operation: restart is admitted though exit of the same module is refused.
    EXPECT_TRUE(rules.admits("process", "restart", "main", "vesk://app/index.html"));
    EXPECT_EQ(refusal_text("process", "exit"), "not allowed: process.exit");
}

TEST(OpenerScope, AdmitsTheFourSchemesOnly) {
    const AccessRules rules = testing::main_window_rules();
    struct Case {
        const char* url;
        bool admitted;
    };
    // Addresses are compared as raw text, so an upper-case scheme or a leading space is refused
    // rather than normalised.
    const Case cases[] = {
        {"https://vesk.example/fr/download", true},
        {"http://example.org", true},
        {"mailto:someone@example.org", true},
        {"tel:+33123456789", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {" https://example.org", false},
        {"vesk://app/index.html", false},
        {"ftp://example.org", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules.opener_admits(c.url), c.admitted) << c.url;
    }
}

TEST(OpenerScope, RefusedAddressesAreNeverLaunched) {
    const AccessRules rules = testing::main_window_rules();
    // The two https addresses have an admitted scheme and are refused for their control
    // characters, a newline and 0x7f.
    for (const char* url : {"file:///etc/passwd", "https://example.org/\n--new-window",
                            "https://example.org/\x7f", "smb://host/share"}) {
        auto opened = modules::open_url(rules, url);
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error().text, "not allowed: opener.open_url");
    }
}

}  // namespace
}  // namespace vesk_shell

/*
 * Builds the Description that tests pass to the shell. test_description() fills in identity,
 * window and package, and takes its grants and opener patterns from main_window_rules().
 */
#pragma once

// A small application description for the shell's tests: the window "main",
// the access rules the web interface relies on, no assets.

#include "shell/core/description.hpp"

namespace vesk_shell::testing {

inline AccessRules main_window_rules() {
    AccessRules rules;
    // Each pair becomes one grant for the window main, so an operation a test calls from that
    // window needs its entry here.
    const char* operations[][2] = {
        {"app", "version"},     {"event", "listen"},    {"event", "unlisten"},
        {"opener", "open_url"}, {"process", "restart"}, {"store", "load"},
        {"store", "get"},       {"store", "set"},       {"store", "delete"},
        {"store", "save"},      {"updater", "check"},   {"updater", "download_and_install"},
    };
    for (const auto& op : operations) {
        rules.grants.push_back(Grant{op[0], op[1], "main"});
    }
    rules.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return rules;
}

inline Description test_description() {
    Description d;
    d.identity = Identity{"Vesk Messenger", "0.3.0", "org.vesk.messenger", std::nullopt};
    WindowConfig window;
    window.title = "Vesk Messenger";
    d.windows.push_back(window);
    // The version stands here as numbers and in the identity as text, so change both together.
    d.package = PackageInfo{"Vesk Messenger", SemanticVersion{0, 3, 0, "", ""}, "client"};
    d.access = main_window_rules();
    return d;
}

inline constexpr const char* main_page = "vesk://app/index.html";

}  // namespace vesk_shell::testing

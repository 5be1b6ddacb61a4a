/*
 * Builds the list of what the web page in the main window may ask of the shell. main_window checks
 * the window pattern, then turns each row of a fixed table into a grant for that pattern and adds
 * the address patterns for the opener.
 */
#include "host/lib/access_rules.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace client_lib::access {

namespace {

// Views of string literals, so the table can be a compile-time constant; main_window copies them
// into strings that the rules own.
struct Operation {
    std::string_view module;
    std::string_view operation;
};

// The operations the web interface calls; the shell's other operations are
// not granted.
constexpr std::array<Operation, 12> granted{{
    {"app", "version"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"opener", "open_url"},
    {"process", "restart"},
    {"store", "load"},
    {"store", "get"},
    {"store", "set"},
    {"store", "delete"},
    {"store", "save"},
    {"updater", "check"},
    {"updater", "download_and_install"},
}};

constexpr std::string_view window_pattern = "main";

constexpr std::array<std::string_view, 4> opener_scope{"mailto:*", "tel:*", "http://*",
                                                       "https://*"};

}  // namespace

vesk_shell::AccessRules main_window() {
    // Checked before the first grant is made, so a bad pattern gives an exception and no partly
    // filled rules.
    if (!vesk_shell::valid_window_pattern(window_pattern)) {
        throw std::invalid_argument("invalid window pattern in the access rules");
    }
    vesk_shell::AccessRules rules;
    for (const Operation& op : granted) {
        rules.grants.push_back(vesk_shell::Grant{std::string(op.module), std::string(op.operation),
                                                 std::string(window_pattern)});
    }
    rules.opener_allow.assign(opener_scope.begin(), opener_scope.end());
    return rules;
}

}  // namespace client_lib::access

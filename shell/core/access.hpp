#pragma once

// The access rules of the shell's own modules: a page may call a module's
// operation ("plugin:MODULE|OPERATION") only when a grant admits it for the
// calling window's label and the page's origin. The program's own commands
// are not governed by them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_shell {

struct Grant {
    std::string module;
    std::string operation;
    std::string window_pattern;  // wildcard pattern over the window label
    // Only the application's own pages (our scheme); no remote origin is admitted.
};

struct AccessRules {
    std::vector<Grant> grants;
    // The opener's address scope: an address is admitted when its whole text
    // matches one allowed pattern and no denied one.
    std::vector<std::string> opener_allow;
    std::vector<std::string> opener_deny;

    bool admits(std::string_view module, std::string_view operation, std::string_view window_label,
                std::string_view page_uri) const;
    bool opener_admits(std::string_view address) const;
};

struct ModuleCall {
    std::string_view module;
    std::string_view operation;
};

// "plugin:MODULE|OPERATION" → its parts; nothing for any other name.
std::optional<ModuleCall> module_call(std::string_view command) noexcept;

// "not allowed: MODULE.OPERATION"
std::string refusal_text(std::string_view module, std::string_view operation);

// "*" stands for any run of characters, including none; the whole text must match.
bool wildcard_match(std::string_view pattern, std::string_view text) noexcept;

// No byte below 0x20 and no 0x7f.
bool free_of_control_characters(std::string_view text) noexcept;

// A window pattern is valid when it is not empty and has no control character.
bool valid_window_pattern(std::string_view pattern) noexcept;

}  // namespace vesk_shell

/*
 * Answers access questions by comparing text with the configured rules, and refuses when nothing
 * matches. module_call splits a command name into the two parts that AccessRules::admits looks up
 * among the grants. Window labels and opener addresses both go through wildcard_match. The rules
 * are only read here.
 */
#include "shell/core/access.hpp"

#include <string>

#include "shell/core/scheme.hpp"

namespace vesk_shell {

bool is_app_page(std::string_view uri) noexcept {
    if (!uri.starts_with(app_origin)) {
        return false;
    }
    const std::string_view rest = uri.substr(app_origin.size());
    // The origin must end here: a bare prefix test would also pass a longer host name that merely
    // begins with it.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool AccessRules::admits(std::string_view module, std::string_view operation,
                         std::string_view window_label, std::string_view page_uri) const {
    if (!is_app_page(page_uri)) {
        return false;
    }
    for (const Grant& grant : grants) {
        // Module and operation must be equal byte for byte; a star works only in the window
        // pattern.
        if (grant.module == module && grant.operation == operation &&
            wildcard_match(grant.window_pattern, window_label)) {
            return true;
        }
    }
    return false;
}

bool AccessRules::opener_admits(std::string_view address) const {
    // Denials go first, so they win over any allowed pattern. With both lists empty, nothing is
    // admitted.
    for (const std::string& pattern : opener_deny) {
        if (wildcard_match(pattern, address)) {
            return false;
        }
    }
    for (const std::string& pattern : opener_allow) {
        if (wildcard_match(pattern, address)) {
            return true;
        }
    }
    return false;
}

std::optional<ModuleCall> module_call(std::string_view command) noexcept {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = command.substr(prefix.size());
    const std::size_t bar = rest.find('|');
    // The first bar splits: "plugin:a|b|c" gives "a" and "b|c", while "plugin:|b" and "plugin:a|"
    // give nothing.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
        return std::nullopt;
    }
    // Both views point into the command's text, which must outlive them.
    return ModuleCall{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string refusal_text(std::string_view module, std::string_view operation) {
    std::string text = "not allowed: ";
    text.append(module);
    text.push_back('.');
    text.append(operation);
    return text;
}

bool wildcard_match(std::string_view pattern, std::string_view text) noexcept {
    // Greedy matching with backtracking to the last star: linear in practice,
    // O(pattern × text) at worst.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        // Tested before equality, so that a star in the text cannot use up the pattern's star as a
        // plain character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The star takes one more character and matching restarts behind it: "a*bc" on "abbc"
            // fails at the second "b", then resumes there and matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool free_of_control_characters(std::string_view text) noexcept {
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

bool valid_window_pattern(std::string_view pattern) noexcept {
    return !pattern.empty() && free_of_control_characters(pattern);
}

}  // namespace vesk_shell

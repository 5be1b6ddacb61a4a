/*
 * Decides from plain data whether a navigation loads, opens outside or is refused; the tests run
 * in that order and whatever matches neither is refused.
 */
#include "shell/gtk/navigation_rules.hpp"

#include <array>
#include <cctype>

#include "shell/core/scheme.hpp"

namespace vesk_shell::gtk {
namespace {

// Only the text is lowered, so the prefix must already be lower case: "HTTPS:" matches "https:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values, hence the cast.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool opener_scheme(std::string_view uri) noexcept {
    constexpr std::array<std::string_view, 4> schemes = {"http:", "https:", "mailto:", "tel:"};
    for (std::string_view scheme : schemes) {
        if (starts_with_ignoring_case(uri, scheme)) {
            return true;
        }
    }
    return false;
}

}  // namespace

NavigationVerdict decide_navigation(const NavigationRequest& request) noexcept {
    if (!request.new_window && is_app_page(request.uri)) {
        return NavigationVerdict::load;
    }
    const bool opens_elsewhere =
        (request.new_window && request.target == "_blank") || request.control || request.shift;
    // A plain click on an https: link is refused; with Control held it opens outside.
    if (request.link_clicked && request.mouse_button == 1 && !request.alt && !request.super &&
        opens_elsewhere && opener_scheme(request.uri)) {
        return NavigationVerdict::open_outside;
    }
    return NavigationVerdict::refuse;
}

}  // namespace vesk_shell::gtk

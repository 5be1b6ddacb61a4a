#pragma once

// Where the web view may go. Its own pages (vesk://app/...) load; nothing
// else does, and no new web view is ever made. A link click that the opener
// takes over opens outside instead: the primary button, neither Alt nor Super
// held, target "_blank" or Control or Shift held, and a URL on http:, https:,
// mailto: or tel:. Plain data, no GTK, so the rules are tested without a
// display.

#include <string_view>

namespace vesk_shell::gtk {

struct NavigationRequest {
    // A request for a new web view (a link with a target, window.open)
    // rather than a navigation of an existing frame.
    bool new_window = false;
    // The target frame name of a new-window request ("_blank" for a link
    // opening in a new tab); empty otherwise.
    std::string_view target;
    std::string_view uri;
    bool link_clicked = false;
    // 1 is the primary button, 0 none.
    unsigned mouse_button = 0;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

enum class NavigationVerdict {
    load,
    refuse,
    open_outside,
};

NavigationVerdict decide_navigation(const NavigationRequest& request) noexcept;

}  // namespace vesk_shell::gtk

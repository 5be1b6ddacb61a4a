#pragma once

// The web view of a window: its settings, where it may navigate, which
// permission requests it grants, and the page bridge on its own content
// manager (so a message on that manager comes from this view alone).

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/core/description.hpp"

namespace vesk_shell::gtk {

struct ViewOptions {
    // Construct the view for a WebDriver session (test programs only).
    bool controlled_by_automation = false;
    // Copy the page's console to standard output (test programs only).
    bool console_to_stdout = false;
    // Opens a link that the opener takes over; main thread, must not block.
    std::function<void(std::string uri)> open_outside;
};

// Main thread. A new view with its own content manager; the caller connects
// the page bridge to webkit_web_view_get_user_content_manager().
WebKitWebView* make_web_view(WebKitWebContext* context, const WindowConfig& config,
                             ViewOptions options);

}  // namespace vesk_shell::gtk

#pragma once

// The windowing layer over GTK 3 and WebKitGTK: the main loop, the windows of
// the application description with their web views, events to the pages.
//
// Product: open_backend() and attach it to the application. Test programs
// pass hooks: they alone enable WebDriver automation, watch the windows they
// get, and may take over the opening of links outside the view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/value/result.hpp"
#include "shell/core/backend.hpp"
#include "shell/core/failure.hpp"

namespace vesk_shell::gtk {

struct Hooks {
    // Construct the web views for a WebDriver session; the program enables
    // automation on the context itself (in on_context).
    bool controlled_by_automation = false;
    // Copy each page's console to standard output.
    bool console_to_stdout = false;
    // Main thread: the web context before any view exists.
    std::function<void(WebKitWebContext*)> on_context;
    // Main thread: each window and its view once made, before the page loads.
    std::function<void(GtkWindow*, WebKitWebView*)> on_window;
    // Replaces the opener for links the page opens outside the view.
    std::function<void(std::string uri)> open_outside;
};

// Main thread. Initialises GTK; a failure naming the cause when no display
// can be opened.
vesk_client_core::Result<std::shared_ptr<Backend>, Failure> open_backend(Hooks hooks = {});

}  // namespace vesk_shell::gtk

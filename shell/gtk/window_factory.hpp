#pragma once

// The window of a description's entry: a toplevel GtkWindow with the
// entry's title, size, resizing and decorations and the default window icon,
// holding the given web view. Nothing is connected and nothing is shown.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/description.hpp"

namespace vesk_shell::gtk {

// Main thread.
GtkWindow* make_window(const WindowConfig& config, const Image& icon, WebKitWebView* view);

}  // namespace vesk_shell::gtk

#pragma once

// One window of the GTK layer: the GtkWindow and the web view it holds. The
// operations may be asked from any thread and are carried out on the main
// thread; the widgets themselves are only ever touched there, and are
// forgotten when the window is destroyed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/core/window.hpp"

namespace vesk_shell::gtk {

class WindowBackendGtk final : public WindowBackend,
                               public std::enable_shared_from_this<WindowBackendGtk> {
  public:
    WindowBackendGtk(std::string label, GtkWindow* window, WebKitWebView* view);

    bool show() override;
    bool hide() override;
    bool unminimize() override;
    bool focus() override;

    // Main thread. Null once the window is destroyed.
    GtkWindow* gtk_window() const noexcept { return window_; }
    WebKitWebView* web_view() const noexcept { return view_; }
    void forget_widgets() noexcept;

  private:
    // Runs the operation on the main thread, at once when called there.
    bool on_widgets(std::function<void(GtkWindow*)> operation);

    GtkWindow* window_;
    WebKitWebView* view_;
};

}  // namespace vesk_shell::gtk

#pragma once

// The signals of one window and its view, turned into what the windowing
// layer reports: the close request, focus and destruction as window events,
// visibility and activity mirrored on the window, a new document in the view
// as a page load. The view's window.close() (and WebDriver's closing of the
// window) destroys the window; a web process that ended is reloaded within
// the crash budget; a load that failed for another reason than a refusal is
// one line on standard error.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/core/window.hpp"
#include "shell/gtk/window_backend.hpp"

namespace vesk_shell::gtk {

// Main thread, from the window's and the view's signals. Must outlive the
// window.
class WindowSignalSink {
  public:
    virtual ~WindowSignalSink() = default;

    virtual void window_event(const std::shared_ptr<WindowBackendGtk>& window,
                              WindowEvent event) = 0;
    // The window is destroyed: its Destroyed event went out, its widgets are
    // forgotten.
    virtual void window_gone(const std::shared_ptr<WindowBackendGtk>& window) = 0;
    // The page that was in the window's view is gone.
    virtual void page_loaded(const std::string& label) = 0;
};

// Main thread, before the page loads.
void connect_window_signals(GtkWindow* window, WebKitWebView* view,
                            const std::shared_ptr<WindowBackendGtk>& backend,
                            WindowSignalSink& sink);

}  // namespace vesk_shell::gtk

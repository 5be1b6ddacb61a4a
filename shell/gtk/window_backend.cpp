/*
 * Carries show, hide, unminimize and focus over to the GTK main thread. Each of them hands a small
 * lambda to on_widgets, which runs it at once on that thread or posts it there. Both paths test
 * window_ first, so a request that arrives after forget_widgets touches no widget.
 */
#include "shell/gtk/window_backend.hpp"

#include <memory>
#include <utility>

#include "shell/gtk/main_thread.hpp"

namespace vesk_shell::gtk {

WindowBackendGtk::WindowBackendGtk(std::string label, GtkWindow* window, WebKitWebView* view)
    : WindowBackend(std::move(label)), window_(window), view_(view) {}

void WindowBackendGtk::forget_widgets() noexcept {
    window_ = nullptr;
    view_ = nullptr;
}

// Off the main thread this object must already be owned by a shared_ptr, or shared_from_this
// throws. The posted work returns nothing, so a window gone by then does not show in the result.
bool WindowBackendGtk::on_widgets(std::function<void(GtkWindow*)> operation) {
    if (on_main_thread()) {
        if (window_ == nullptr) {
            return false;
        }
        operation(window_);
        return true;
    }
    // The work keeps this window alive and checks that its widgets still
    // exist before touching them.
    return post_to_main([self = shared_from_this(), operation = std::move(operation)] {
        if (self->window_ != nullptr) {
            operation(self->window_);
        }
    });
}

bool WindowBackendGtk::show() {
    return on_widgets([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

bool WindowBackendGtk::hide() {
    return on_widgets([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
}

bool WindowBackendGtk::unminimize() {
    return on_widgets([](GtkWindow* window) { gtk_window_deiconify(window); });
}

bool WindowBackendGtk::focus() {
    return on_widgets([](GtkWindow* window) { gtk_window_present(window); });
}

}  // namespace vesk_shell::gtk

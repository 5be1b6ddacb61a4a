// vesk-messenger-automation: the product with WebKit automation allowed, for
// the end-to-end tests that drive it through WebKitWebDriver. It reads no
// argument and no environment variable of its own either; WebKit itself
// reads the address of the driver's inspector server.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/lib/backend_hooks.hpp"

namespace client_lib {
namespace {

// The window "main"'s view, the one view a session drives.
WebKitWebView* main_view = nullptr;

WebKitWebView* session_view(WebKitAutomationSession*, gpointer) {
    return main_view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "vesk-messenger");
    webkit_application_info_set_version(info, 0, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(session_view), nullptr);
}

}  // namespace

vesk_shell::gtk::Hooks backend_hooks() {
    vesk_shell::gtk::Hooks hooks;
    hooks.controlled_by_automation = true;
    hooks.on_context = [](WebKitWebContext* context) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
    };
    hooks.on_window = [](GtkWindow*, WebKitWebView* view) {
        if (main_view == nullptr) {
            main_view = view;
        }
    };
    return hooks;
}

}  // namespace client_lib

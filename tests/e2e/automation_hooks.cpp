// vesk-messenger-automation: the product (host/main.cpp, the whole start-up)
// with WebKit automation allowed and nothing else, for the end-to-end tests
// that drive it through WebKitWebDriver. It reads no argument and no
// environment variable of its own either; WebKit itself reads the address of
// the driver's inspector server.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/lib/backend_hooks.hpp"
#include "tests/support/webdriver_automation.hpp"

namespace client_lib {

vesk_shell::gtk::Hooks backend_hooks() {
    // The window "main"'s view, the one view a session drives.
    static WebKitWebView* main_view = nullptr;
    vesk_shell::gtk::Hooks hooks;
    hooks.controlled_by_automation = true;
    hooks.on_context = [](WebKitWebContext* context) {
        vesk_testing::allow_webdriver(context, &main_view, "vesk-messenger");
    };
    hooks.on_window = [](GtkWindow*, WebKitWebView* view) { main_view = view; };
    return hooks;
}

}  // namespace client_lib

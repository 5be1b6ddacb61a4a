// The desktop host as a WebDriver browser (a test program, never the product):
// the whole start-up of vesk-messenger, with WebDriver automation of its main
// view and the page's console on standard output.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/lib/run.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "tests/support/webdriver_automation.hpp"

int main() {
    static WebKitWebView* main_view = nullptr;
    vesk_shell::gtk::Hooks hooks;
    hooks.controlled_by_automation = true;
    hooks.console_to_stdout = true;
    hooks.on_context = [](WebKitWebContext* context) {
        vesk_testing::allow_webdriver(context, &main_view, "vesk-messenger");
    };
    hooks.on_window = [](GtkWindow*, WebKitWebView* view) { main_view = view; };
    client_lib::run::with_hooks(std::move(hooks));
}

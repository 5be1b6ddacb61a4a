// vesk-messenger-update-test: the product's whole start-up with WebKit
// automation allowed and the updater pointed at a test feed, for the test
// that drives the updater through the page (update_test.py):
//
//   vesk-messenger-update-test FEED_URL PUBLIC_KEY_BASE64 CA_FILE
//
// The program an install replaces is this executable itself, as in the
// product: the test runs a copy of it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "host/lib/run.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/updater/updater.hpp"
#include "tests/support/webdriver_automation.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: vesk-messenger-update-test FEED_URL PUBLIC_KEY_BASE64 CA_FILE\n",
                   stderr);
        return 2;
    }
    const std::string feed = argv[1];
    const std::string key = argv[2];
    const std::string ca_file = argv[3];

    static WebKitWebView* main_view = nullptr;
    vesk_shell::gtk::Hooks hooks;
    hooks.controlled_by_automation = true;
    hooks.on_context = [](WebKitWebContext* context) {
        vesk_testing::allow_webdriver(context, &main_view, "vesk-messenger");
    };
    hooks.on_window = [](GtkWindow*, WebKitWebView* view) { main_view = view; };
    client_lib::run::with_hooks(std::move(hooks),
                                [feed, key, ca_file](vesk_shell::updater::Settings& settings) {
                                    settings.feed_url = feed;
                                    settings.public_key = key;
                                    settings.ca_file = ca_file;
                                });
}

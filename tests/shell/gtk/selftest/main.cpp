// The shell's self-test program (never the product): the real GTK layer, the
// shell's modules and access rules, a test page and a few test commands.
//
//   shell_gtk_selftest --self-test    the checks of driver.hpp, across a restart
//   shell_gtk_selftest --automation   the window for a WebDriver session
//
// Its state between the two runs of the self-test lies in
// $XDG_RUNTIME_DIR/vesk-selftest, which the headless session makes private.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "shell/core/app.hpp"
#include "shell/core/modules/opener.hpp"
#include "shell/core/modules/process.hpp"
#include "shell/core/modules/store.hpp"
#include "shell/core/modules/updater.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "tests/shell/gtk/selftest/driver.hpp"
#include "tests/shell/gtk/selftest/fake_portal.hpp"
#include "tests/shell/gtk/selftest/selftest_commands.hpp"
#include "tests/shell/gtk/selftest/test_description.hpp"
#include "tests/support/webdriver_automation.hpp"

namespace {

using namespace vesk_shell;

std::filesystem::path state_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        std::fputs("selftest: run it inside tests/support/headless-session\n", stderr);
        std::exit(2);
    }
    std::filesystem::path dir = std::filesystem::path(runtime) / "vesk-selftest";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    const bool automation = argc == 2 && std::strcmp(argv[1], "--automation") == 0;
    const bool self_test = argc == 2 && std::strcmp(argv[1], "--self-test") == 0;
    if (!automation && !self_test) {
        std::fputs("usage: shell_gtk_selftest --self-test | --automation\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = state_dir();
    // The desktop prefers dark until the page asks the portal to change.
    if (self_test && !selftest::serve_fake_portal(1)) {
        std::fputs("selftest: no private session bus for the settings portal\n", stderr);
        return 2;
    }

    // Made once the application exists; the page's ready call comes later.
    static std::shared_ptr<selftest::Driver> driver;
    Builder builder;
    builder.on_window_event([](const Window&, WindowEvent& event) {
        if (driver) {
            driver->window_event(event);
        }
    });
    builder.module(modules::opener());
    builder.module(modules::process());
    builder.module(modules::store());
    builder.module(modules::updater());
    builder.commands(selftest::commands(dir, [] {
        if (driver) {
            driver->page_ready();
        }
    }));
    auto app = builder.build(selftest::test_description());
    if (!app) {
        std::fprintf(stderr, "selftest: %s\n", app.error().text.c_str());
        return 2;
    }

    static WebKitWebView* main_view = nullptr;
    if (self_test) {
        driver = std::make_shared<selftest::Driver>(app->handle(), dir);
    }
    gtk::Hooks hooks;
    hooks.controlled_by_automation = automation;
    hooks.console_to_stdout = true;
    if (automation) {
        hooks.on_context = [](WebKitWebContext* context) {
            vesk_testing::allow_webdriver(context, &main_view, "vesk-selftest");
        };
    }
    hooks.on_window = [](GtkWindow* window, WebKitWebView* view) {
        main_view = view;
        if (driver) {
            driver->watch(window, view);
        }
    };
    hooks.open_outside = [](std::string uri) {
        if (driver) {
            driver->opened(std::move(uri));
        }
    };
    auto backend = gtk::open_backend(std::move(hooks));
    if (!backend) {
        std::fprintf(stderr, "selftest: %s\n", backend.error().text.c_str());
        return 2;
    }
    app->attach(std::move(*backend));
    app->run([dir, self_test](const AppHandle&, const RunEvent& event) {
        if (self_test && event.kind == RunEvent::Kind::Exit) {
            selftest::remember_exit(dir);
        }
    });
}

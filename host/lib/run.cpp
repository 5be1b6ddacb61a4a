// The body of client_lib::run: the start-up of the desktop host, in order.
#include "host/lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/notifications/apple.hpp"
#include "host/lib/assets.hpp"
#include "host/lib/client.hpp"
#include "host/lib/commands.hpp"
#include "host/desktop/desktop.hpp"
#include "host/native/bridge.hpp"
#include "host/native/runner.hpp"
#include "shell/core/app.hpp"
#include "shell/core/modules/opener.hpp"
#include "shell/core/modules/process.hpp"
#include "shell/core/modules/store.hpp"
#include "shell/core/modules/updater.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace client_lib {
namespace {

using vesk_shell::AppHandle;
using vesk_shell::RunEvent;

// A start-up step that cannot go on: one line on standard error.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "vesk-messenger: %s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// The application handle for the window-event hook, which the shell calls
// with the window alone; set once the application is built, before the loop.
using HandleSlot = std::shared_ptr<std::optional<AppHandle>>;

void window_event(const HandleSlot& slot, const vesk_shell::Window& window,
                  vesk_shell::WindowEvent& event) {
    if (auto* close = std::get_if<vesk_shell::CloseRequested>(&event)) {
        desktop::close_requested(slot->value(), window, *close->request);
    } else if (std::holds_alternative<vesk_shell::Destroyed>(event)) {
        native::window_activity(slot->value(), false);
    } else if (auto* focus = std::get_if<vesk_shell::Focused>(&event)) {
        native::window_activity(slot->value(), focus->gained);
    }
}

void run_event(const AppHandle& app, const RunEvent& event) {
    switch (event.kind) {
        case RunEvent::Kind::ExitRequested:
        case RunEvent::Kind::Exit:
            // The exit is never prevented.
            app.state<desktop::DesktopState>().quitting.store(true);
            native::shutdown(app);
            break;
        case RunEvent::Kind::Ready:
        case RunEvent::Kind::Reopen:
            break;
    }
}

}  // namespace

run::run() {
    vesk_client_core::notifications::apple::AppleNotifications::install();

    vesk_shell::Builder builder;
    builder.manage<desktop::DesktopState>();
    builder.manage<native::NativeState>();
    auto slot = std::make_shared<std::optional<AppHandle>>();
    builder.on_window_event(
        [slot](const vesk_shell::Window& window, vesk_shell::WindowEvent& event) {
            window_event(slot, window, event);
        });
    builder.setup([](const AppHandle& app) { desktop::setup(app); });
    builder.module(vesk_shell::modules::opener());
    builder.module(vesk_shell::modules::process());
    builder.module(vesk_shell::modules::store());
    builder.module(vesk_shell::modules::updater());
    builder.commands(command_table());

    vesk_shell::Description description =
        run::on_description_thread([] { return run::inner(assets::table()); });

    auto app = builder.build(std::move(description));
    if (!app) {
        fatal("building the application failed: " + app.error().text);
    }
    slot->emplace(app->handle());
    auto backend = vesk_shell::gtk::open_backend();
    if (!backend) {
        fatal(backend.error().text);
    }
    app->attach(std::move(*backend));
    app->run(run_event);
}

}  // namespace client_lib

namespace client {

void main() {
    client_lib::run();
}

}  // namespace client

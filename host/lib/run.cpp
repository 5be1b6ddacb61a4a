// The body of client_lib::run: the start-up of the desktop host, in order.
#include "host/lib/run.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/notifications/apple.hpp"
#include "host/desktop/desktop.hpp"
#include "host/lib/allocator.hpp"
#include "host/lib/assets.hpp"
#include "host/lib/command_table.hpp"
#include "host/lib/updater_service.hpp"
#include "host/native/bridge.hpp"
#include "host/native/data_directory.hpp"
#include "shell/core/app.hpp"
#include "shell/core/modules/opener.hpp"
#include "shell/core/modules/process.hpp"
#include "shell/core/modules/store.hpp"
#include "shell/core/modules/updater.hpp"
#include "shell/core/process_end.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/tray_indicator.hpp"

namespace client_lib {
namespace {

using vesk_shell::AppHandle;

// The runtime's worker threads. The host's tasks mostly wait on relays and run
// short store transactions: two workers keep them concurrent, where one per
// processor would hand each completed read or write to another sleeping thread
// and compete with the web view for the processors.
constexpr std::size_t runtime_workers = 2;

// The name before the line of a start-up step that cannot go on.
constexpr std::string_view program_name = "vesk-messenger";

// The application handle for the window-event hook, which the shell calls
// with the window alone; set once the application is built, before the loop.
using HandleSlot = std::shared_ptr<std::optional<AppHandle>>;

}  // namespace

void run::with_hooks(vesk_shell::gtk::Hooks hooks, UpdaterSettingsEdit updater_edit) {
    tune_allocator();
    vesk_client_core::notifications::apple::AppleNotifications::install();

    vesk_shell::Builder builder;
    builder.runtime_options({.workers = runtime_workers});
    builder.manage<desktop::DesktopState>(std::make_shared<vesk_shell::gtk::IndicatorTrays>());
    builder.manage<native::NativeState>();
    const HandleSlot slot = std::make_shared<std::optional<AppHandle>>();
    builder.on_window_event(
        [slot](const vesk_shell::Window& window, vesk_shell::WindowEvent& event) {
            desktop::on_window_event(slot->value(), window, event);
        });
    builder.setup([](const AppHandle& app) { desktop::setup(app); });
    builder.module(vesk_shell::modules::opener());
    builder.module(vesk_shell::modules::process());
    builder.module(vesk_shell::modules::store());
    builder.module(vesk_shell::modules::updater(updater_service(std::move(updater_edit))));
    builder.commands(command_table());

    vesk_shell::Description description =
        run::on_description_thread([] { return run::inner(assets::table()); });

    auto app = builder.build(std::move(description));
    if (!app) {
        vesk_shell::fatal(program_name, "building the application failed: " + app.error().text);
    }
    slot->emplace(app->handle());
    // The web view's sandbox set-up would abort on a data directory that is
    // not one; the user gets the reason instead.
    if (auto data_dir = app->handle().app_data_dir(); data_dir) {
        if (auto usable = native::check_data_directory(*data_dir); !usable) {
            vesk_shell::fatal(program_name, std::move(usable).error());
        }
    }
    auto backend = vesk_shell::gtk::open_backend(std::move(hooks));
    if (!backend) {
        vesk_shell::fatal(program_name, backend.error().text);
    }
    app->attach(std::move(*backend));
    app->run(desktop::on_run_event);
}

}  // namespace client_lib

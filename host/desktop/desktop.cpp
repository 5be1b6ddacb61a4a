/*
 * Ties the main window, the tray icon and the end of the process together through two atomic flags
 * in the shared DesktopState. Setup records whether the tray was built, and tray_shown joins that
 * flag with a live registration check to decide whether a close request may become a hide. Once
 * the quit item or an exit event has set the quitting flag, close requests pass through and a lost
 * tray no longer brings the window back. Menu choices, left clicks and a lost tray all show the
 * window through open_window.
 */
#include "host/desktop/desktop.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "host/native/runner.hpp"

namespace client_lib::desktop {

namespace {

using vesk_client_core::Result;

void quit(const vesk_shell::AppHandle& app) {
    // Set before the shutdown and exit calls, so a close request or tray loss arriving during them
    // neither hides nor reopens the window.
    app.state<DesktopState>().quitting.store(true);
    native::shutdown(app);
    app.exit(0);
}

}  // namespace

DesktopState::DesktopState(std::shared_ptr<TrayFacility> trays) : trays(std::move(trays)) {}

void setup(const vesk_shell::AppHandle& app) {
    // The error is not reported anywhere else; the program runs without a
    // tray, so closing the window ends it.
    const bool built = create_tray(app).has_value();
    app.state<DesktopState>().tray_available.store(built);
}

Result<void, std::string> create_tray(const vesk_shell::AppHandle& app) {
    TrayIconSpec spec;
    spec.id = tray_icon_id;
    spec.tooltip = tray_tooltip;
    spec.menu = {{std::string(open_item), std::string(open_item_text)},
                 {std::string(quit_item), std::string(quit_item_text)}};
    const vesk_shell::Image& icon = app.default_window_icon();
    // A zero side or an empty pixel buffer counts as no icon. The result is still success, so
    // setup stores true although nothing was built.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.empty()) {
        return {};
    }
    spec.icon.width = icon.width;
    spec.icon.height = icon.height;
    spec.icon.rgba.assign(icon.rgba.begin(), icon.rgba.end());
    spec.menu_on_left_click = false;
    // The indicator reports no clicks; its secondary activation stands in
    // for the left click and opens the window.
    spec.secondary_activation_item = open_item;
    // The callbacks capture the handle by value, so they do not depend on the caller's reference
    // after this function returns.
    spec.on_menu = [app](const std::string& item) { menu_chosen(app, item); };
    spec.on_left_click = [app] { open_window(app); };
    spec.on_gone = [app] { tray_gone(app); };
    return app.state<DesktopState>().trays->build(std::move(spec));
}

void menu_chosen(const vesk_shell::AppHandle& app, std::string_view item) {
    if (item == open_item) {
        open_window(app);
    } else if (item == quit_item) {
        quit(app);
    }
}

void open_window(const vesk_shell::AppHandle& app) {
    std::optional<vesk_shell::Window> window = app.window(main_window);
    if (!window) {
        return;
    }
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void tray_gone(const vesk_shell::AppHandle& app) {
    if (app.state<DesktopState>().quitting.load()) {
        return;
    }
    // Only a window hidden to the tray, which nothing else can show now; a
    // window on screen keeps its place and its focus.
    std::optional<vesk_shell::Window> window = app.window(main_window);
    if (!window || window->visible()) {
        return;
    }
    open_window(app);
}

void close_requested(const vesk_shell::AppHandle& app, const vesk_shell::Window& window,
                     vesk_shell::CloseRequest& request) {
    const DesktopState& desktop = app.state<DesktopState>();
    if (window.label() != main_window || desktop.quitting.load()) {
        return;
    }
    if (!tray_shown(app)) {
        return;
    }
    // The order matters: the close is prevented only after the hide succeeded. If hiding fails,
    // the request stays as it came and the window can still close.
    if (!window.hide()) {
        return;
    }
    request.prevent();
    native::window_activity(app, false);
}

bool tray_shown(const vesk_shell::AppHandle& app) {
    const DesktopState& desktop = app.state<DesktopState>();
    // The flag alone is not enough, since it is also true when create_tray skipped the icon; the
    // registry is asked on each call.
    return desktop.tray_available.load() && desktop.trays->registered(tray_icon_id);
}

vesk_client_core::runtime::awaitable<bool> native_desktop_tray_available(
    const vesk_shell::AppHandle& app) {
    auto ask = [app] { return tray_shown(app); };
    const std::optional<bool> shown =
        co_await vesk_client_core::runtime::run_blocking(std::move(ask));
    co_return shown.value_or(false);
}

void on_window_event(const vesk_shell::AppHandle& app, const vesk_shell::Window& window,
                     vesk_shell::WindowEvent& event) {
    if (auto* close = std::get_if<vesk_shell::CloseRequested>(&event)) {
        close_requested(app, window, *close->request);
    } else if (std::holds_alternative<vesk_shell::Destroyed>(event)) {
        native::window_activity(app, false);
    } else if (auto* focus = std::get_if<vesk_shell::Focused>(&event)) {
        native::window_activity(app, focus->gained);
    }
}

void on_run_event(const vesk_shell::AppHandle& app, const vesk_shell::RunEvent& event) {
    using Kind = vesk_shell::RunEvent::Kind;
    if (event.kind == Kind::ExitRequested || event.kind == Kind::Exit) {
        // Quit also calls shutdown, and both event kinds lead here, so one exit can call it more
        // than once.
        app.state<DesktopState>().quitting.store(true);
        native::shutdown(app);
    }
}

}  // namespace client_lib::desktop

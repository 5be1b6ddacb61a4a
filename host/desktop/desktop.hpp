#pragma once

// The main window and the tray: the tray built once when the application is
// ready, the window shown from the tray or a notification click, a close
// request turned into hiding the window while a tray icon can be seen, the
// quit item, and the answer to "native_desktop_tray_available". Everything
// but that answer runs on the main thread.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/value/result.hpp"
#include "shell/core/app.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/tray.hpp"
#include "shell/core/window.hpp"

namespace client_lib::desktop {

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view tray_icon_id = "vesk-reception";
inline constexpr std::string_view tray_tooltip = "Vesk Messenger";
inline constexpr std::string_view open_item = "vesk-open";
inline constexpr std::string_view open_item_text = "Ouvrir Vesk";
inline constexpr std::string_view quit_item = "vesk-quit";
inline constexpr std::string_view quit_item_text = "Quitter Vesk";

using vesk_shell::TrayFacility;
using vesk_shell::TrayIconSpec;
using vesk_shell::TrayImage;
using vesk_shell::TrayMenuItem;

// Managed state of the desktop shell. The two flags are written on the main
// thread and read anywhere without a lock. The tray facility is the shell's
// tray registry: the windowing layer's indicator in the program, a fake in
// tests.
struct DesktopState {
    explicit DesktopState(std::shared_ptr<TrayFacility> trays);

    // Written once by setup: whether building the tray raised no error.
    std::atomic<bool> tray_available{false};
    // Set by the quit item and the exit events; never cleared.
    std::atomic<bool> quitting{false};
    std::shared_ptr<TrayFacility> trays;
};

// The setup hook's body: builds the tray and records the outcome.
void setup(const vesk_shell::AppHandle& app);

// The two menu items, the menu and the icon "vesk-reception" from the
// default window icon; success without an icon when there is no default
// window icon.
vesk_client_core::Result<void, std::string> create_tray(const vesk_shell::AppHandle& app);

// The tray menu's handler: "vesk-open" opens the window, "vesk-quit" quits.
void menu_chosen(const vesk_shell::AppHandle& app, std::string_view item);

// Shows, unminimizes and focuses the main window; each step's failure is
// ignored. Off the main thread the shell carries the steps out there.
void open_window(const vesk_shell::AppHandle& app);

// The tray icon can no longer be seen: a main window hidden to it is shown
// again, as nothing else could bring it back. Main thread.
void tray_gone(const vesk_shell::AppHandle& app);

// Hides the main window instead of closing it while a tray icon can be seen
// and the host is not quitting; the hidden window counts as unfocused.
void close_requested(const vesk_shell::AppHandle& app, const vesk_shell::Window& window,
                     vesk_shell::CloseRequest& request);

// Whether the tray was built and its icon can be seen. Any thread.
bool tray_shown(const vesk_shell::AppHandle& app);

// The command's body, on the blocking pool; false when that task fails.
vesk_client_core::runtime::awaitable<bool> native_desktop_tray_available(
    const vesk_shell::AppHandle& app);

// The host's reactions to the shell's window events (close requested,
// destroyed, focus gained or lost) and run events (exit requested and exit:
// quitting, then shutdown; the exit is never prevented). Main thread.
void on_window_event(const vesk_shell::AppHandle& app, const vesk_shell::Window& window,
                     vesk_shell::WindowEvent& event);
void on_run_event(const vesk_shell::AppHandle& app, const vesk_shell::RunEvent& event);

}  // namespace client_lib::desktop

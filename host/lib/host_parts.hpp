#pragma once

// Stand-ins for the parts of the host that start-up wires in: the managed
// states, the window rules, the tray setup and the shutdown. The desktop and
// native parts replace them with the real ones (their headers take the place
// of this file in run.cpp).

#include <atomic>

#include "shell/core/app_handle.hpp"
#include "shell/core/window.hpp"

namespace client_lib::desktop {

struct DesktopState {
    std::atomic<bool> tray_available{false};
    std::atomic<bool> quitting{false};
};

inline void setup(const vesk_shell::AppHandle&) {}
inline void close_requested(const vesk_shell::Window&, vesk_shell::CloseRequest&) {}

}  // namespace client_lib::desktop

namespace client_lib::native {

struct NativeState {};

inline void window_activity(const vesk_shell::AppHandle&, bool) {}
inline void shutdown(const vesk_shell::AppHandle&) {}

}  // namespace client_lib::native

#pragma once

// The listener of notification clicks: it shows the main window and tells
// the web interface, which then takes the destination with the repository
// operation "takeNotification".

#include "shell/core/app_handle.hpp"

namespace client_lib::native::activation {

// Hands the listener to the process-wide activation queue, replacing an
// earlier one; a click already waiting is reported at once.
//
// The queue may call the listener on any thread, also inside the bridge's
// build (a click before the bridge existed), on the blocking pool with the
// NativeState mutex held, while the main thread may be waiting for that same
// mutex in window activity. So the listener only posts its work to the main
// loop and never waits for it.
void register_listener(const vesk_shell::AppHandle& app);

}  // namespace client_lib::native::activation

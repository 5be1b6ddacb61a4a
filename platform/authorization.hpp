#pragma once

// What the interface can do about the notification permission. The
// freedesktop service asks for no consent, so there is no prompt to show: the
// action either opens the desktop's notification settings or reports the
// permission again.

#include <cstdint>

namespace vesk_platform {

// On the main thread only. settings true: opens the desktop's notification
// settings (0) when a settings program is installed (-1 otherwise). settings
// false: reports a permission change from the main loop (0), or 1 while an
// earlier report is still waiting for the loop.
std::int32_t permission_action(bool settings);

}  // namespace vesk_platform

#pragma once

// A stand-in for the desktop's settings portal on the private session bus:
// org.freedesktop.portal.Desktop with the Settings interface, answering the
// appearance's color-scheme and announcing its changes.

#include <cstdint>

namespace vesk_shell::selftest {

// Main thread, before the windowing layer starts. False when the bus or the
// name is not to be had.
bool serve_fake_portal(std::uint32_t color_scheme);

// Main thread: a new value, announced with SettingChanged.
void change_color_scheme(std::uint32_t color_scheme);

}  // namespace vesk_shell::selftest

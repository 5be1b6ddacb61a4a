#pragma once

// Whether the layer may use the desktop's services at all, and on which thread
// it is called.

#include <string>
#include <vector>

namespace vesk_platform {

// The program's desktop entry, as installed under <data dir>/applications.
inline constexpr const char* desktop_entry_name = "org.vesk.messenger.desktop";

// The XDG data directories in lookup order: $XDG_DATA_HOME (default
// ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
// Relative entries are ignored.
std::vector<std::string> data_directories();

// Whether the program's desktop entry is installed in one of the data
// directories. A program run from its build directory has none and leaves the
// desktop's services alone.
bool desktop_entry_installed();

// Whether the caller runs on the process's main thread.
bool on_main_thread() noexcept;

}  // namespace vesk_platform

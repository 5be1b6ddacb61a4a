#pragma once

// What client_lib::run() hands the windowing layer. Each executable built
// from host/main.cpp links exactly one definition: the shipped program's
// (product_hooks.cpp) passes none, so its web view allows no automation;
// vesk-messenger-automation's (tests/e2e/automation_hooks.cpp, with
// VESK_AUTOMATION) lets a WebDriver session drive the main window, and the
// whole-program benchmark's reports when the page is ready.

#include "shell/gtk/gtk_backend.hpp"

namespace client_lib {

vesk_shell::gtk::Hooks backend_hooks();

}  // namespace client_lib

#pragma once

// What the start-up hands the windowing layer. Each executable links exactly
// one definition: the shipped program's (product_hooks.cpp) passes none, so
// its web view allows no automation; vesk-messenger-automation's
// (automation_hooks.cpp) lets a WebDriver session drive the main window.

#include "shell/gtk/gtk_backend.hpp"

namespace client_lib {

vesk_shell::gtk::Hooks backend_hooks();

}  // namespace client_lib

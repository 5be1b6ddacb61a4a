#pragma once

// The access rules of the window "main": the grants of the shell's modules
// that the web interface uses, each for the window pattern "main" and our own
// pages, and the opener's address scope.

#include "shell/core/access.hpp"

namespace client_lib::access {

// Throws when a window pattern does not parse.
vesk_shell::AccessRules main_window();

}  // namespace client_lib::access

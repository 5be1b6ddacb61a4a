#pragma once

// The process module: "restart" ends the application through its normal exit
// path and starts it again (the call is never answered); "exit" {code} ends
// it (the access rules do not grant it to the page).

#include "shell/core/command.hpp"

namespace vesk_shell::modules {

Module process();

}  // namespace vesk_shell::modules

#pragma once

// The table of the host's IPC commands, which the start-up hands to the
// application builder. Names are compared whole, exactly and case-sensitively
// by the dispatcher.

#include "shell/core/command.hpp"

namespace client_lib {

// Every command the host answers, bound to its handler.
vesk_shell::CommandTable command_table();

}  // namespace client_lib

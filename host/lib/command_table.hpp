#pragma once

// The table of the program's own IPC commands. Names are compared whole,
// exactly and case-sensitively; a name that is not in the table is answered
// "Command NAME not found" by the shell.

#include "shell/core/command.hpp"

namespace client_lib {

vesk_shell::CommandTable command_table();

}  // namespace client_lib

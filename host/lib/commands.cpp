/*
 * Builds a command table without entries, so no name matches.
 */
#include "host/lib/commands.hpp"

namespace client_lib {

vesk_shell::CommandTable command_table() {
    vesk_shell::CommandTable table;
    return table;
}

}  // namespace client_lib

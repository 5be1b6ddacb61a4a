/*
 * Prints the missing type's name to standard error and aborts, so no caller continues without its
 * state.
 */
#include "shell/core/state.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk_shell {

void missing_state(const char* type_name) {
    std::fprintf(stderr, "state not managed by the application: %s\n", type_name);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vesk_shell

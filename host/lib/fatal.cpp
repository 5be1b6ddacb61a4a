/*
 * Prints by explicit length, since a string_view need not end in a null, then skips exit handlers.
 */
#include "host/lib/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace client_lib {

void fatal(std::string_view message) {
    std::fprintf(stderr, "vesk-messenger: %.*s\n", static_cast<int>(message.size()),
                 message.data());
    std::fflush(nullptr);
    std::_Exit(101);
}

}  // namespace client_lib

// The shipped program: the windowing layer's defaults, no automation.
#include "host/lib/backend_hooks.hpp"

namespace client_lib {

vesk_shell::gtk::Hooks backend_hooks() {
    return {};
}

}  // namespace client_lib

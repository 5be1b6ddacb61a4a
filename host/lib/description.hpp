#pragma once

// The fixed application description with the embedded web assets.

#include "shell/core/description.hpp"

namespace client_lib {

vesk_shell::Description describe_application();

}  // namespace client_lib

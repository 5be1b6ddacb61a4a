#pragma once

// A fatal start-up error: one line on standard error, then the process ends
// with status 101.

#include <string_view>

namespace client_lib {

[[noreturn]] void fatal(std::string_view message);

}  // namespace client_lib

#pragma once

// The process entry of the desktop host.

namespace client {

// Reads no argument and no environment variable; calls client_lib::run,
// which never returns.
[[noreturn]] void main();

}  // namespace client

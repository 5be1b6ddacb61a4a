#pragma once

// The end of the process: stop the runtime, wait a short bound for its
// threads, flush the standard streams, then start the program again or
// _Exit with the code, so no static destructor races a worker.

#include <chrono>
#include <memory>

#include "core/runtime/runtime.hpp"

namespace vesk_shell {

inline constexpr std::chrono::milliseconds runtime_stop_bound{2000};

[[noreturn]] void end_process(int code, bool restart,
                              std::unique_ptr<vesk_client_core::runtime::Runtime> runtime);

// Runs the program again from /proc/self/exe with its original arguments;
// returns only when that fails.
void exec_self();

}  // namespace vesk_shell

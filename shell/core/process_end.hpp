#pragma once

// The end of the process: stop the runtime, wait a short bound for its
// threads, flush the standard streams, then start the program again or
// _Exit with the code, so no static destructor races a worker.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"

namespace vesk_shell {

inline constexpr std::chrono::milliseconds runtime_stop_bound{2000};

[[noreturn]] void end_process(int code, bool restart,
                              std::unique_ptr<vesk_client_core::runtime::Runtime> runtime);

// A step that cannot go on: "PROGRAM: MESSAGE" as one line on standard error,
// the streams flushed, then _Exit(1).
[[noreturn]] void fatal(std::string_view program, std::string_view message);

// The program's file as it was when the process started. An update renames a
// new file over it, after which /proc/self/exe names the replaced, deleted
// file: a restart starts this path, so it runs the installed update.
const std::string& program_path();

// Runs the program again from program_path() with its original arguments;
// returns only when that fails.
void exec_self();

}  // namespace vesk_shell

/*
 * Ends the process, and on request starts the program again in its place. end_process first stops
 * the runtime within a time limit, then flushes the output, and only then replaces the process
 * image or exits.
 */
#include "shell/core/process_end.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "shell/system/program_file.hpp"

namespace vesk_shell {

// Worked out once, on the first call; when no program file is known, the kernel's link to the
// running executable stands in.
const std::string& program_path() {
    static const std::string path = system::program_file().empty()
                                        ? std::string("/proc/self/exe")
                                        : system::program_file().string();
    return path;
}

// Returns only on failure: when no arguments could be read or execv did not succeed.
void exec_self() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < cmdline.size()) {
        // Each argument ends with a NUL: "vesk\0-v\0" gives "vesk" and "-v". Empty arguments are
        // kept, and a last one without a NUL runs to the end.
        const std::size_t end = cmdline.find('\0', start);
        words.push_back(cmdline.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (words.empty()) {
        return;
    }
    // These pointers lead into words, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execv(program_path().c_str(), argv.data());
}

void end_process(int code, bool restart,
                 std::unique_ptr<vesk_client_core::runtime::Runtime> runtime) {
    if (runtime) {
        // The runtime joins its workers and waits for running blocking jobs;
        // a job that does not finish within the bound is left behind.
        auto stopped = std::make_shared<std::promise<void>>();
        // The thread shares the promise, so it can still set it after the wait below has given up.
        std::future<void> done = stopped->get_future();
        std::thread([runtime = std::move(runtime), stopped]() mutable {
            runtime.reset();
            stopped->set_value();
        }).detach();
        (void)done.wait_for(runtime_stop_bound);
    }
    // Neither execv nor _Exit flushes these buffers, so unwritten output would be lost.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (restart) {
        exec_self();
        std::fputs("restart failed: the program could not be started again\n", stderr);
        std::fflush(stderr);
    }
    std::_Exit(code);
}

// The lengths are passed along because a string_view need not end with a NUL.
void fatal(std::string_view program, std::string_view message) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace vesk_shell

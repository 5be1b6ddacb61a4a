/*
 * Runs end_process in forked children, since it ends the process that calls it, and compares their
 * exit statuses. Three codes are reserved: 42 for a program that started again, 99 for a body that
 * returned, -1 for a child that did not exit normally.
 */
#include "shell/core/process_end.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vesk_shell {
namespace {

// A program started again by the restart test ends here, before main.
[[maybe_unused]] const bool restarted_probe = [] {
    if (std::getenv("VESK_SHELL_RESTART_PROBE") != nullptr) {
        std::_Exit(42);
    }
    return false;
}();

// The exit status of a child process that runs body.
int status_of_child(const std::function<void()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        // _Exit skips the exit handlers and static destructors that the child inherited from the
        // test program.
        std::_Exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EndProcess, EndsWithTheCode) {
    EXPECT_EQ(status_of_child([] { end_process(7, false, nullptr); }), 7);
}

TEST(EndProcess, RestartStartsTheProgramAgain) {
    EXPECT_EQ(status_of_child([] {
                  ::setenv("VESK_SHELL_RESTART_PROBE", "1", 1);
                  // The variable is set in the child alone. The code passed is 0, so 42 shows that
                  // the probe ran.
                  end_process(0, true, nullptr);
              }),
              42);
}

TEST(EndProcess, ABlockingJobThatDoesNotFinishIsLeftBehind) {
    EXPECT_EQ(status_of_child([] {
                  // Made inside the child, because fork copies only the calling thread and a pool
                  // from the parent would have no workers. The job sleeps for an hour, so a prompt
                  // 5 means that end_process did not wait for it.
                  auto runtime = std::make_unique<vesk_client_core::runtime::Runtime>(
                      vesk_client_core::runtime::RuntimeOptions{1, 2, {}});
                  runtime->blocking_pool().submit(
                      [] { std::this_thread::sleep_for(std::chrono::hours(1)); });
                  end_process(5, false, std::move(runtime));
              }),
              5);
}

}  // namespace
}  // namespace vesk_shell

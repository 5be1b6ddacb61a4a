/*
 * Uses flock(1) in child processes because a lock has to be seen from outside the test process.
 * The holder starts one child that keeps the lock, then polls with short-lived probes until one of
 * them finds it taken. Its destructor kills and reaps that child.
 */
#include "tests/support/process_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk_client_core::test_support {

namespace {

// Starts the program in a process group of its own; -1 on failure.
pid_t spawn_group(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, so the returned pid serves for
    // both.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failure = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return failure == 0 ? pid : -1;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

ForeignLockHolder::ForeignLockHolder(const std::string& file) {
    // flock passes its locked descriptor on to sleep, so the lock lasts until both are gone, or at
    // most an hour if nothing kills them.
    group_ = spawn_group({"flock", "--exclusive", file, "sleep", "3600"});
    if (group_ < 0) {
        ADD_FAILURE() << "cannot start flock(1)";
        return;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The spawn returns before the lock is taken, hence the polling, every 10 ms for up to 30
    // seconds.
    while (std::chrono::steady_clock::now() < give_up) {
        if (locked_for_other_process(file)) {
            holding_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "flock(1) did not take the lock of " << file;
}

ForeignLockHolder::~ForeignLockHolder() {
    // The negative pid signals the whole group; killing flock alone would leave sleep holding the
    // lock. The wait then reaps flock, the only direct child.
    if (group_ > 0) {
        ::kill(-group_, SIGKILL);
        (void)wait_for_exit(group_);
    }
}

bool locked_for_other_process(const std::string& file) {
    // 42 marks a conflict apart from flock's other failures. When the lock is free, "true" runs
    // and the exit code is 0.
    const pid_t pid =
        spawn_group({"flock", "--nonblock", "--conflict-exit-code", "42", file, "true"});
    if (pid < 0) {
        ADD_FAILURE() << "cannot start flock(1)";
        return false;
    }
    const int status = wait_for_exit(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 42;
}

}  // namespace vesk_client_core::test_support

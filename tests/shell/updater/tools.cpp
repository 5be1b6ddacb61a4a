/*
 * Starts programs for the tests, collects what they print, and reads, writes and lists files. Both
 * ways of running a program go through spawn(), which hands back the process id and the parent's
 * read ends of the pipes. run() drains both pipes, waits and checks the exit status, while Child
 * holds the process and its output pipe until destruction and hands out lines on demand. A failed
 * start is recorded in the running test.
 */
#include "tests/shell/updater/tools.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vesk_shell::updater::testing {
namespace {

// A field of -1 means there is no such process or pipe, which is how callers recognise a failed
// start.
struct Spawned {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts the program with standard input from /dev/null, a pipe for its
// standard output and, when asked, one for its standard error (otherwise it
// shares the test's).
Spawned spawn(std::vector<std::string> arguments, bool capture_errors) {
    // posix_spawn wants a null-terminated array of mutable pointers. These point into arguments,
    // which is taken by value and so outlives the call.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the started program; the copies made by
    // dup2 on 1 and 2 lose the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || (capture_errors && ::pipe2(err, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (capture_errors) {
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    }
    Spawned spawned;
    // The error comes back as the return value, not in errno.
    int failure = posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // As with out[1] above, the parent's copy of the write end has to go, or reading would never
    // reach end of file after the child exits.
    if (capture_errors) {
        ::close(err[1]);
        spawned.err = err[0];
    }
    spawned.out = out[0];
    if (failure != 0) {
        ADD_FAILURE() << "cannot start " << arguments[0] << ": " << std::strerror(failure);
        ::close(spawned.out);
        if (spawned.err >= 0) {
            ::close(spawned.err);
        }
        return {};
    }
    return spawned;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no end of output, so the read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.flush()) << "cannot write " << path;
}

std::vector<std::string> list_directory(const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string run(std::vector<std::string> arguments) {
    std::string command;
    for (const std::string& argument : arguments) {
        command += (command.empty() ? "" : " ") + argument;
    }
    Spawned spawned = spawn(std::move(arguments), true);
    if (spawned.pid < 0) {
        return {};
    }
    // Standard error is read on its own thread so neither pipe can fill up.
    std::string errors;
    std::thread error_reader([&] { errors = read_all(spawned.err); });
    std::string output = read_all(spawned.out);
    error_reader.join();
    ::close(spawned.out);
    ::close(spawned.err);
    // Waiting comes after both pipes reached end of file: a child blocked on a full pipe would
    // never exit.
    int status = wait_for(spawned.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " failed:\n" << errors;
    return output;
}

Child::Child(std::vector<std::string> arguments) {
    Spawned spawned = spawn(std::move(arguments), false);
    pid_ = spawned.pid;
    out_ = spawned.out;
}

Child::~Child() {
    // The check matters because kill() with -1 would signal every process the test may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)wait_for(pid_);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

std::string Child::read_line() {
    // One deadline covers the whole call, so a program that trickles out bytes without a newline
    // cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (buffered_.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{out_, POLLIN, 0};
        if (out_ < 0 || left.count() <= 0 ||
            ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "no line from the program within 30 s";
            return {};
        }
        char buffer[256];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            ADD_FAILURE() << "the program ended its output without a line";
            return {};
        }
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t end = buffered_.find('\n');
    std::string line = buffered_.substr(0, end);
    // Bytes after the newline stay for the next call: from "a\nb\n" this call returns "a" and
    // keeps "b\n".
    buffered_.erase(0, end + 1);
    return line;
}

void without_permission_override(const std::function<void()>& work) {
    std::thread worker([&work] {
        // Capabilities belong to each thread: this one alone loses the right
        // to write where the permission bits forbid it.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 spreads each capability set over two 32-bit words; CAP_DAC_OVERRIDE lies in
        // the first.
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            ASSERT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
        }
        // A failed assertion above returns from the lambda, so work is then skipped; when capget
        // fails it still runs.
        work();
    });
    worker.join();
}

}  // namespace vesk_shell::updater::testing

#pragma once

// Files, directories and helper programs for the updater's tests.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace vesk_shell::updater::testing {

using TempDir = vesk_client_core::test_support::TempDir;

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// The names in a directory, sorted.
std::vector<std::string> list_directory(const std::filesystem::path& path);

// Runs a program to its end with standard input from /dev/null; its standard
// output, and on failure its standard error, are recorded. A program that does
// not start or exits with a status other than 0 is a test failure.
std::string run(std::vector<std::string> arguments);

// A program left running: its standard output is readable line by line; it
// is killed and reaped on destruction.
class Child {
  public:
    explicit Child(std::vector<std::string> arguments);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // The next line of its standard output, waiting at most 30 seconds; empty
    // (and a test failure) when none came.
    std::string read_line();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// Runs the function on a thread of its own that cannot override file
// permissions (for a test run as root), and waits for it.
void without_permission_override(const std::function<void()>& work);

}  // namespace vesk_shell::updater::testing

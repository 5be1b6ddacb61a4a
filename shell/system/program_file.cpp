#include "shell/system/program_file.hpp"

#include <system_error>

namespace vesk_shell::system {
namespace {

std::filesystem::path read_program_file() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

// Read while the process starts, before any update can replace the file.
[[maybe_unused]] const std::filesystem::path& startup_program_file = program_file();

}  // namespace

const std::filesystem::path& program_file() {
    static const std::filesystem::path path = read_program_file();
    return path;
}

}  // namespace vesk_shell::system

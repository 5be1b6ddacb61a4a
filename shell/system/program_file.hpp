#pragma once

// The program's file as it was when the process started. An update renames a
// new file over it, after which /proc/self/exe names the replaced, deleted
// file; this path names the installed program throughout.

#include <filesystem>

namespace vesk_shell::system {

// Empty when /proc/self/exe could not be read.
const std::filesystem::path& program_file();

}  // namespace vesk_shell::system

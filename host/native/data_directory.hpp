#pragma once

// The application data directory and the store's files in it, private to the
// user: the directory and every parent this creates get mode 0700, and the
// database file and the lock files beside it are created with mode 0600
// before the core opens them. SQLite gives the write-ahead log and the
// shared-memory file the mode of the database file.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/value/result.hpp"

namespace client_lib::native {

// The database file's name in the application data directory.
inline constexpr std::string_view database_file_name = "vesk-client.db";

// Why the path cannot serve as the application data directory: it, or one of
// its parents, exists and is not a directory; the text names the path and
// says so. A missing directory is fine (it is made when first needed), and
// other failures are left to whoever makes it.
vesk_client_core::Result<void, std::string> check_data_directory(
    const std::filesystem::path& directory);

// Creates the directory with every missing parent (mode 0700), takes group
// and other access away from the directory itself when it exists already
// (existing parents are left as they are), then creates every missing file of
// the store with mode 0600. Returns the database file's path. StorageFailed on
// any failure.
vesk_client_core::Result<std::string> prepare_data_directory(const std::string& directory);

}  // namespace client_lib::native

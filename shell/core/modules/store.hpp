#pragma once

// The key-value store module over the one file "vesk-secrets.json" in the app
// data directory. "load" reads the file into memory (a missing file is an
// empty store and is not created); "get", "set" and "delete" work in memory
// and load the file first when it was not loaded yet; "save" writes the file
// atomically (temporary file, fsync, rename) with mode 0600. Any other path
// is refused.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "core/value/result.hpp"
#include "shell/core/command.hpp"
#include "shell/core/failure.hpp"

namespace vesk_shell::modules {

inline constexpr std::string_view store_file_name = "vesk-secrets.json";

// The store of one file; thread-safe. Blocking (file I/O).
class KeyValueStore {
  public:
    explicit KeyValueStore(std::filesystem::path file);

    vesk_client_core::Result<void, Failure> load();
    vesk_client_core::Result<std::optional<vesk_client_core::json::Value>, Failure> get(
        std::string_view key);
    vesk_client_core::Result<void, Failure> set(std::string key,
                                                vesk_client_core::json::Value value);
    vesk_client_core::Result<bool, Failure> erase(std::string_view key);
    vesk_client_core::Result<void, Failure> save();

    const std::filesystem::path& file() const noexcept { return file_; }

  private:
    vesk_client_core::Result<void, Failure> load_locked();
    vesk_client_core::Result<void, Failure> ensure_loaded_locked();

    const std::filesystem::path file_;
    std::mutex mutex_;
    bool loaded_ = false;
    vesk_client_core::json::Object entries_;
};

// The store file for a page's `path`, or a refusal for any name but
// "vesk-secrets.json".
vesk_client_core::Result<std::filesystem::path, Failure> store_path(
    const std::filesystem::path& data_dir, std::string_view path);

Module store();

}  // namespace vesk_shell::modules

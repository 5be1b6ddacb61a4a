#pragma once

// The application data directory: $XDG_DATA_HOME (when absolute), else
// ~/.local/share, followed by "/" and the identifier. Any thread.

#include <filesystem>
#include <string_view>

#include "core/value/result.hpp"
#include "shell/core/failure.hpp"

namespace vesk_shell {

inline constexpr std::string_view app_identifier = "org.vesk.messenger";

vesk_client_core::Result<std::filesystem::path, Failure> app_data_dir(
    std::string_view identifier = app_identifier);

}  // namespace vesk_shell

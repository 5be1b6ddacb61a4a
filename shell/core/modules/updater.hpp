#pragma once

// The updater module: "check" {} → null or {"version","notes","date","handle"},
// "download_and_install" {handle} → null once installed. The work is done by
// an UpdaterService; without one every call fails with
// updater_unavailable_text.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "shell/core/command.hpp"
#include "shell/core/failure.hpp"

namespace vesk_shell::modules {

inline constexpr std::string_view updater_unavailable_text =
    "the updater is not available in this build";

class UpdaterService {
  public:
    virtual ~UpdaterService() = default;
    // The update offered by the feed (as the JSON answer), or null.
    virtual awaitable<Reply> check(const AppHandle& app) = 0;
    virtual awaitable<Reply> download_and_install(const AppHandle& app, std::uint64_t handle) = 0;
};

// With a null service every call fails with updater_unavailable_text.
Module updater(std::shared_ptr<UpdaterService> service = nullptr);

}  // namespace vesk_shell::modules

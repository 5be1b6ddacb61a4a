#pragma once

// The opener module: "open_url" {url} hands an address admitted by the
// access rules' opener scope to the desktop's default application through
// GIO (never a shell). Addresses with control characters are refused.

#include <string_view>

#include "core/value/result.hpp"
#include "shell/core/access.hpp"
#include "shell/core/command.hpp"
#include "shell/core/failure.hpp"

namespace vesk_shell::modules {

Module opener();

// The scope check and the launch, for links the page opens outside the view.
// Blocking: call it off the main thread, or accept a short stall.
vesk_client_core::Result<void, Failure> open_url(const AccessRules& rules, std::string_view url);

}  // namespace vesk_shell::modules

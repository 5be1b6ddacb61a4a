#pragma once

// The modules every application has: "app" (its version) and "event" (the
// page's listen and unlisten bookkeeping).

#include "shell/core/command.hpp"

namespace vesk_shell::modules {

// "version" → the package version text.
Module app();

// "listen" {event} → a new integer id; "unlisten" {event, id} → null.
Module event();

}  // namespace vesk_shell::modules

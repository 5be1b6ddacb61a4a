#pragma once

// The one failure of the shell's calls: a plain text that rejects the page's
// promise as it stands.

#include <string>
#include <utility>

#include "core/value/error.hpp"
#include "core/value/json.hpp"
#include "core/value/result.hpp"

namespace vesk_shell {

struct Failure {
    std::string text;
};

// A failure with the display text of one of the core's errors.
Failure failure(vesk_client_core::Error error);

// What a command answers: a JSON value (null for a unit) or a failure text.
using Reply = vesk_client_core::Result<vesk_client_core::json::Value, Failure>;

}  // namespace vesk_shell

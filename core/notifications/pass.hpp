#pragma once

// One notification pass as the host starts it: after reception runs and after
// the repository operations that change what may be shown. The host spawns it
// on the runtime and drops its result; work left undone waits for the next
// pass.

#include <chrono>
#include <memory>
#include <optional>

#include "core/notifications/dispatcher.hpp"
#include "core/reception/visibility.hpp"
#include "core/value/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"

namespace vesk_client_core::notifications {

// The one budget of a pass, the wait for its lock included.
inline constexpr std::chrono::seconds pass_budget{10};

// Reads the session (a failure ends the pass before anything else; no
// identity does not), then runs AppleNotifications::dispatch under a new
// operation of pass_budget. A diagnostic source makes the pass journal each
// notification it submits.
runtime::awaitable<Result<void>> run_pass(
    store::Database store, std::shared_ptr<const reception::Visibility> visibility,
    std::optional<dispatcher::DiagnosticSource> diagnostic_source);

}  // namespace vesk_client_core::notifications

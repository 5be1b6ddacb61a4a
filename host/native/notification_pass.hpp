#pragma once

// Starting the notification pass of the core: after every poll-loop run and
// "native_sync" (with the run's trigger and application state, so the pass
// journals what it submits) and after the repository operations that change
// what may be shown (without). Nobody waits for it or reads its result; the
// pass's own lock keeps passes in flight from overlapping.

#include <optional>

#include "core/notifications/dispatcher.hpp"
#include "core/reception/scheduling.hpp"
#include "core/value/diagnostics.hpp"
#include "host/native/bridge.hpp"

namespace client_lib::native::notifications {

using RunContext = vesk_client_core::notifications::dispatcher::DiagnosticSource;

// Spawns one pass over the bridge's store and visible-peer slot on the
// current runtime, detached.
void schedule_context(const SharedBridge& bridge, std::optional<RunContext> context);

// The pass after a reception run of the trigger: the application state is
// "foreground" while the bridge's foreground flag is set, else "background".
void after_pull(const SharedBridge& bridge, vesk_client_core::scheduling::SyncTrigger trigger);

}  // namespace client_lib::native::notifications

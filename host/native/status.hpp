#pragma once

// The reception status as the web interface reads it: the command
// "native_reception_status" and the computation it shares with the
// "status-changed" event.

#include <cstdint>

#include "core/runtime/runtime.hpp"
#include "core/store/session.hpp"
#include "core/value/permission.hpp"
#include "core/value/reception_status.hpp"
#include "core/value/result.hpp"
#include "host/native/bridge.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/failure.hpp"

namespace client_lib::native::status {

// Blocking: checks the session, reads the settings, readiness, history, the
// loop's state and the run lock in this order, decides, and checks the
// session again. Any failed read fails it with that read's error.
vesk_client_core::Result<vesk_client_core::reception_status::ReceptionStatus> compute(
    const NativeBridge& bridge, const vesk_client_core::store::Session& session,
    vesk_client_core::notifications::Permission permission);

// The command's body: the status for the caller's generation, or the text
// to answer ("identity-changed" for a stale generation).
awaitable<vesk_client_core::Result<vesk_client_core::reception_status::ReceptionStatus,
                                   vesk_shell::Failure>>
native_reception_status(const vesk_shell::AppHandle& app, std::uint64_t expected_generation);

}  // namespace client_lib::native::status

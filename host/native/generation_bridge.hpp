#pragma once

// The start of the commands that act for the current identity: the bridge,
// then the stored session checked against the caller's generation.

#include <cstdint>

#include "core/runtime/runtime.hpp"
#include "core/store/session.hpp"
#include "core/value/result.hpp"
#include "host/native/bridge.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/failure.hpp"

namespace client_lib::native {

struct BridgeSession {
    SharedBridge bridge;
    vesk_client_core::store::Session session;
};

// The bridge's failure text, or the session check's (check_generation).
awaitable<vesk_client_core::Result<BridgeSession, vesk_shell::Failure>> bridge_for_generation(
    const vesk_shell::AppHandle& app, std::uint64_t expected_generation);

}  // namespace client_lib::native

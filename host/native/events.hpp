#pragma once

// The events the host sends on its own to every web view: a new store
// revision and a new reception status. Payloads are objects whose members
// come in a fixed order, `generation` first, or null. Nothing here waits for
// the web interface, and a failure to send is ignored.

#include <cstdint>

#include "core/store/session.hpp"
#include "core/value/reception_status.hpp"
#include "host/native/bridge.hpp"
#include "shell/core/app_handle.hpp"

namespace client_lib::native::events {

inline constexpr const char* reception = "vesk-reception";
inline constexpr const char* reception_event = "vesk-reception-event";
inline constexpr const char* reception_status = "vesk-reception-status";
inline constexpr const char* notification_permission = "vesk-notification-permission";
inline constexpr const char* notification_activation = "vesk-notification-activation";

// Sends "vesk-reception-event" with {generation, event}.
void emit(const vesk_shell::AppHandle& app, std::uint64_t generation,
          const vesk_client_core::reception_status::ReceptionEvent& event);

// Reads the store's revision under the session on the blocking pool and, when
// the read succeeds, sends "messages-changed" and then "unread-changed" with it.
void data(const vesk_shell::AppHandle& app, SharedBridge bridge,
          vesk_client_core::store::Session session);

// Sends "vesk-reception-status", then computes the status in a task and, when
// every step holds, sends it as a "status-changed" event.
void status(const vesk_shell::AppHandle& app);

}  // namespace client_lib::native::events

#pragma once

// The local notification rows after reception stored them: listing pending
// rows, building the notification to show or suppressing it, marking it
// submitted, and the checks whether it may still be shown (Database
// operations notification_peer, prepare_notification, pending_notifications,
// notification_submitted, notification_is_allowed, suppressed_notifications).
// None of them raises the revision.

#include <cstddef>

namespace vesk_client_core::store::notifications {

// The most ids one listing of pending rows gives.
inline constexpr std::size_t pending_limit = 100;

}  // namespace vesk_client_core::store::notifications

#pragma once

// Notifications on the freedesktop notification service
// (org.freedesktop.Notifications): submitting, withdrawing and the permission.

#include <cstddef>
#include <cstdint>

namespace vesk_platform {

// Shows a notification from its payload: 0 shown, already shown or still being
// added, -1 refused or failed. Refuses the main thread; waits up to 5 seconds
// for the server.
std::int32_t submit_notification(const std::uint8_t* payload, std::size_t size);

// Withdraws a notification this run has shown: 0, also for an id it does not
// hold (no bus traffic then); -1 refused. Any thread; does not wait.
std::int32_t remove_notification(const std::uint8_t* id, std::size_t size);

// 1 when the notification server answers within 5 seconds, else -1: the
// service has no consent of its own to ask for. Refuses the main thread.
std::int32_t notification_permission();

}  // namespace vesk_platform

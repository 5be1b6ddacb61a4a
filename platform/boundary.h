/* The plain functions between the messaging core and the platform layer.
 *
 * The platform layer provides the first six to the core; the core provides the
 * other five back to the layer. Texts cross as a pointer to their bytes and a
 * length (not terminated); a null pointer is allowed wherever a pointer is
 * taken and is refused by the callee. None of them ever throws.
 */
#ifndef VESK_PLATFORM_BOUNDARY_H
#define VESK_PLATFORM_BOUNDARY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VESK_BOUNDARY_NOEXCEPT noexcept
extern "C" {
#else
#define VESK_BOUNDARY_NOEXCEPT
#endif

/* Provided by the platform layer. */

/* Shows a notification from its JSON payload ({"id","group","title","body",
 * "generation"}). 0: shown, already present or added; -1: refused or failed.
 * Not on the main thread; blocks up to 5 seconds. */
int32_t vesk_apple_notification_submit(const uint8_t* payload, size_t len) VESK_BOUNDARY_NOEXCEPT;

/* Withdraws a notification by its id. 0: removal requested; -1: refused.
 * Any thread; does not wait. */
int32_t vesk_apple_notification_remove(const uint8_t* id, size_t len) VESK_BOUNDARY_NOEXCEPT;

/* 0 not determined, 1 authorized or provisional, 2 denied, -1 anything else
 * or no answer. Not on the main thread; blocks up to 5 seconds. */
int32_t vesk_apple_notification_permission(void) VESK_BOUNDARY_NOEXCEPT;

/* Opens the notification settings (settings true) or reports the current
 * permission (settings false). 0: started or opened; 1: a report is already
 * under way; -1: refused or failed. On the main thread; returns at once. */
int32_t vesk_apple_notification_permission_action(bool settings) VESK_BOUNDARY_NOEXCEPT;

/* Connects the layer to the notification service. On the main thread, once
 * at start-up. */
void vesk_macos_notifications_install(void) VESK_BOUNDARY_NOEXCEPT;

/* Recomputes the launcher badge on the layer's own thread. Any thread;
 * returns at once. */
void vesk_apple_badge_refresh(void) VESK_BOUNDARY_NOEXCEPT;

/* Provided by the core. */

/* Whether the notification may still be shown, for that store generation. */
bool vesk_apple_notification_allowed(uint64_t generation, const uint8_t* id,
                                     size_t len) VESK_BOUNDARY_NOEXCEPT;

/* Whether the notification may be presented now, for any generation. */
bool vesk_apple_notification_presentable(const uint8_t* id, size_t len) VESK_BOUNDARY_NOEXCEPT;

/* Reports that the notification permission may have changed. */
void vesk_apple_notification_permission_changed(void) VESK_BOUNDARY_NOEXCEPT;

/* Hands a click on a notification to the core; true when it was queued. */
bool vesk_apple_notification_activate(const uint8_t* id, size_t len) VESK_BOUNDARY_NOEXCEPT;

/* The launcher badge number, or -1 when it cannot be told. */
int64_t vesk_apple_badge_count(void) VESK_BOUNDARY_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VESK_PLATFORM_BOUNDARY_H */

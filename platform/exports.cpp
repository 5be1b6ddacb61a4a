// The six functions the layer offers the core. Each catches everything: no
// exception crosses into the caller.
#include "platform/authorization.hpp"
#include "platform/availability.hpp"
#include "platform/badge.hpp"
#include "platform/boundary.h"
#include "platform/notifications.hpp"
#include "platform/session.hpp"

extern "C" {

int32_t vesk_apple_notification_submit(const uint8_t* payload, size_t len) noexcept {
    try {
        return vesk_platform::submit_notification(payload, len);
    } catch (...) {
        return -1;
    }
}

int32_t vesk_apple_notification_remove(const uint8_t* id, size_t len) noexcept {
    try {
        return vesk_platform::remove_notification(id, len);
    } catch (...) {
        return -1;
    }
}

int32_t vesk_apple_notification_permission(void) noexcept {
    try {
        return vesk_platform::notification_permission();
    } catch (...) {
        return -1;
    }
}

int32_t vesk_apple_notification_permission_action(bool settings) noexcept {
    try {
        return vesk_platform::permission_action(settings);
    } catch (...) {
        return -1;
    }
}

void vesk_macos_notifications_install(void) noexcept {
    try {
        // Connecting subscribes to the server's signals and asks for its
        // capabilities.
        if (vesk_platform::on_main_thread() && vesk_platform::desktop_entry_installed()) {
            vesk_platform::Session::get();
        }
    } catch (...) {
    }
}

void vesk_apple_badge_refresh(void) noexcept {
    try {
        if (vesk_platform::desktop_entry_installed()) {
            vesk_platform::Badge::shared()->refresh();
        }
    } catch (...) {
    }
}

}  // extern "C"

// The five functions the core offers the platform layer (platform/boundary.h).
// Nothing else in the core refers to this file, so a program that links the
// core beside a stand-in for these functions (the platform layer's tests) does
// not pull it in. None of them lets anything escape: a failure answers false
// or -1.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/notifications/notification_activation.hpp"
#include "core/notifications/apple.hpp"
#include "platform/boundary.h"

namespace {

namespace apple = vesk_client_core::notifications::apple;

}  // namespace

extern "C" {

bool vesk_apple_notification_allowed(uint64_t generation, const uint8_t* id, size_t len) noexcept {
    try {
        return apple::notification_allowed(generation, id, len);
    } catch (...) {
        return false;
    }
}

bool vesk_apple_notification_presentable(const uint8_t* id, size_t len) noexcept {
    try {
        return apple::notification_allowed(std::nullopt, id, len);
    } catch (...) {
        return false;
    }
}

void vesk_apple_notification_permission_changed(void) noexcept {
    try {
        const std::function<void()>* callback = apple::permission_changed_callback();
        if (callback != nullptr && *callback) {
            (*callback)();
        }
    } catch (...) {
    }
}

bool vesk_apple_notification_activate(const uint8_t* id, size_t len) noexcept {
    try {
        const std::optional<std::string_view> text = apple::notification_id(id, len);
        if (!text) {
            return false;
        }
        return vesk_client_core::notification_activation::activations().queue(*text).has_value();
    } catch (...) {
        // The host's listener threw.
        return false;
    }
}

int64_t vesk_apple_badge_count(void) noexcept {
    try {
        const apple::DesktopContext* context = apple::desktop_context();
        if (context == nullptr) {
            return -1;
        }
        const auto count = context->database.notification_badge();
        if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max())) {
            return -1;
        }
        return static_cast<int64_t>(*count);
    } catch (...) {
        return -1;
    }
}

}  // extern "C"

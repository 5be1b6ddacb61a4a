#pragma once

// Where a click on a notification leads.

#include <optional>
#include <string>

#include "core/json.hpp"

namespace vesk_client_core::notification_activation {

// The home screen (no peer) or the conversation with a peer.
struct NotificationDestination {
    std::optional<std::string> peer;

    static NotificationDestination home() { return {}; }
    static NotificationDestination conversation(std::string peer) { return {std::move(peer)}; }

    // {"kind":"home"} or {"kind":"conversation","peer":...}.
    json::Value to_value() const;

    friend bool operator==(const NotificationDestination&,
                           const NotificationDestination&) = default;
};

}  // namespace vesk_client_core::notification_activation

#pragma once

// The platform's receipts of submitted notifications: at most one per local
// notification id, kept across identity switches so that the notifications of
// a former identity can still be withdrawn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/result.hpp"
#include "core/store/connection.hpp"

namespace vesk_client_core::store::notification_receipts {

// One row of notification_receipts.
struct NotificationReceipt {
    std::string id;            // the local notification id
    std::string service;       // the platform service that holds the notification
    std::uint32_t handle = 0;  // the service's number for it; 0 for none

    friend bool operator==(const NotificationReceipt&, const NotificationReceipt&) = default;
};

// Database::notification_receipt and Database::forget_notification_receipt on
// a connection the caller holds, for work that withdraws many notifications in
// a row.
Result<std::optional<NotificationReceipt>> find(Connection& connection, std::string_view id);
Result<void> forget(Connection& connection, const NotificationReceipt& receipt);

}  // namespace vesk_client_core::store::notification_receipts

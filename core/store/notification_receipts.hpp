#pragma once

// The platform's receipts of submitted notifications: at most one per local
// notification id, kept across identity switches so that the notifications of
// a former identity can still be withdrawn.

#include <cstdint>
#include <string>

namespace vesk_client_core::store::notification_receipts {

// One row of notification_receipts.
struct NotificationReceipt {
    std::string id;            // the local notification id
    std::string service;       // the platform service that holds the notification
    std::uint32_t handle = 0;  // the service's number for it; 0 for none

    friend bool operator==(const NotificationReceipt&, const NotificationReceipt&) = default;
};

}  // namespace vesk_client_core::store::notification_receipts

#include "platform/notification_reply.hpp"

namespace vesk_platform {

void NotificationReply::answer(std::int32_t value) {
    {
        std::lock_guard lock(lock_);
        if (value_ || expired_) {
            return;
        }
        value_ = value;
    }
    ready_.notify_one();
}

bool NotificationReply::settled() const {
    std::lock_guard lock(lock_);
    return value_.has_value() || expired_;
}

std::int32_t NotificationReply::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    ready_.wait_until(lock, deadline, [this] { return value_.has_value(); });
    if (!value_) {
        expired_ = true;
        return -1;
    }
    return *value_;
}

}  // namespace vesk_platform

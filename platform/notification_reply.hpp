#pragma once

// A box for one answer of the notification service, shared between the thread
// that waits for it and the callback that gives it. An answer that comes after
// the waiter gave up is dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vesk_platform {

class NotificationReply {
  public:
    // Sets the answer unless one is set already or the waiter gave up.
    void answer(std::int32_t value);

    // Whether an answer is set or the waiter gave up: work for the answer is
    // no longer wanted.
    bool settled() const;

    // Waits for the answer until the deadline; without one the box expires
    // and the answer is -1.
    std::int32_t wait_until(std::chrono::steady_clock::time_point deadline);

  private:
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::optional<std::int32_t> value_;
    bool expired_ = false;
};

}  // namespace vesk_platform

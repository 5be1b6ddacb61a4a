#pragma once

// How the runtime parks a coroutine until another party wakes it. Internal to
// the runtime's sources.

#include <memory>

#include "core/runtime/asio.hpp"
#include "core/runtime/runtime.hpp"

namespace vesk_client_core::runtime::detail {

// One coroutine parks on wait(); poke() wakes it. The parked coroutine sits in
// an Asio timer operation, so the io context owns it: a coroutine parked when
// the runtime shuts down is destroyed with the runtime's other work, and
// per-operation cancellation reaches it. Every member runs on the executor's
// strand; wake() may be called from anywhere.
class Wakeup {
  public:
    explicit Wakeup(const Executor& executor)
        : executor_(executor), timer_(executor, boost::asio::steady_timer::time_point::max()) {}

    const Executor& executor() const noexcept { return executor_; }

    // True once poked (also by a poke that came before the wait), false when
    // the parked coroutine was cancelled first. A poke is consumed by the wait
    // that reports it.
    awaitable<bool> wait() {
        if (!poked_) {
            timer_.expires_at(boost::asio::steady_timer::time_point::max());
            (void)co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        const bool poked = poked_;
        poked_ = false;
        co_return poked;
    }

    void poke() {
        poked_ = true;
        timer_.cancel();
    }

    // Pokes the wakeup later on its strand, if it still exists by then.
    static void wake(const std::weak_ptr<Wakeup>& wakeup, const Executor& executor) {
        boost::asio::post(executor, [wakeup] {
            if (auto alive = wakeup.lock()) {
                alive->poke();
            }
        });
    }

  private:
    Executor executor_;
    boost::asio::steady_timer timer_;
    bool poked_ = false;
};

}  // namespace vesk_client_core::runtime::detail

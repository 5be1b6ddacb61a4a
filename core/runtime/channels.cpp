/*
 * Parks coroutines that wait on a channel and wakes them when its state changes. The test and the
 * enqueueing in wait share one hold of the mutex, which callers of wake_all hold too, so no change
 * slips in between.
 */
#include "core/runtime/channels.hpp"
#include "core/runtime/asio.hpp"

#include "core/runtime/wakeup.hpp"

namespace vesk_client_core::runtime {

namespace asio = boost::asio;

namespace detail {

struct WaitSet::Waiter {
    explicit Waiter(const Executor& executor) : wakeup(executor) {}
    Wakeup wakeup;
    // Guarded by the set's mutex.
    bool selected = false;
};

awaitable<bool> WaitSet::wait(std::shared_ptr<WaitSet> set, std::function<bool()> ready) {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    {
        std::lock_guard lock(set->mutex);
        if (ready()) {
            co_return true;
        }
        set->waiters_.push_back(waiter);
    }
    (void)co_await waiter->wakeup.wait();
    std::lock_guard lock(set->mutex);
    // The flag decides, not the result of the wait: a waiter selected before its cancellation ran
    // still reports true.
    if (waiter->selected) {
        co_return true;
    }
    // Compares ownership, since a weak_ptr has no equality operator.
    std::erase_if(set->waiters_, [&](const std::weak_ptr<Waiter>& entry) {
        return !entry.owner_before(waiter) && !waiter.owner_before(entry);
    });
    co_return false;
}

void WaitSet::wake_all() {
    for (const std::weak_ptr<Waiter>& entry : waiters_) {
        if (auto waiter = entry.lock()) {
            waiter->selected = true;
            Wakeup::wake(std::shared_ptr<Wakeup>(waiter, &waiter->wakeup),
                         waiter->wakeup.executor());
        }
    }
    waiters_.clear();
}

}  // namespace detail

}  // namespace vesk_client_core::runtime

#pragma once

// Channels between tasks: one-shot, latest value (watch), and a notifier.
// Senders and notifiers may be used from any thread; each receiver belongs to
// one task at a time. A wait that is cancelled returns at once with the value
// that a closed channel gives (nullopt, false) and consumes nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/runtime.hpp"

namespace vesk_client_core::runtime {

namespace detail {

// The coroutines parked on one channel, and the mutex that guards the
// channel's state.
class WaitSet {
  public:
    std::mutex mutex;

    // Parks until a waker selects this waiter. ready runs first, with the mutex
    // held: when it returns true the wait returns true at once. True: ready held
    // or a waker selected this waiter; false: cancelled before that.
    static awaitable<bool> wait(std::shared_ptr<WaitSet> set, std::function<bool()> ready);

    // With the mutex held: selects and wakes every waiter.
    void wake_all();

  private:
    struct Waiter;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace detail

// ---------------------------------------------------------------------------
// One-shot: one value from one sender to one receiver.

namespace detail {
template <class T>
struct OneshotState {
    WaitSet waits;
    std::optional<T> value;
    bool sent = false;
    bool sender_alive = true;
    bool receiver_alive = true;

    std::shared_ptr<WaitSet> wait_set(const std::shared_ptr<OneshotState>& self) {
        return std::shared_ptr<WaitSet>(self, &self->waits);
    }
};
}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
  public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~OneshotSender() { close(); }

    // Hands the value over; false (and the value dropped) when the receiver is
    // gone or a value was sent before.
    bool send(T value) {
        std::unique_lock lock(state_->waits.mutex);
        if (!state_->receiver_alive || state_->sent) {
            lock.unlock();
            return false;
        }
        state_->sent = true;
        state_->value.emplace(std::move(value));
        state_->waits.wake_all();
        return true;
    }

    // Whether the receiver is gone.
    bool is_closed() const {
        std::lock_guard lock(state_->waits.mutex);
        return !state_->receiver_alive;
    }

  private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    void close() {
        if (state_) {
            std::lock_guard lock(state_->waits.mutex);
            state_->sender_alive = false;
            state_->waits.wake_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
  public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~OneshotReceiver() { close(); }

    // The value once sent; nullopt when the sender went away without sending,
    // when the value was taken before, or when the wait was cancelled.
    awaitable<std::optional<T>> recv() {
        auto state = state_;
        std::function<bool()> arrived = [&] {
            return state->value.has_value() || !state->sender_alive;
        };
        for (;;) {
            {
                std::lock_guard lock(state->waits.mutex);
                if (state->value) {
                    std::optional<T> value = std::move(state->value);
                    state->value.reset();
                    co_return value;
                }
                if (!state->sender_alive || state->sent) {
                    co_return std::nullopt;
                }
            }
            const bool woken = co_await detail::WaitSet::wait(state->wait_set(state), arrived);
            if (!woken) {
                co_return std::nullopt;
            }
        }
    }

  private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    void close() {
        if (state_) {
            std::lock_guard lock(state_->waits.mutex);
            state_->receiver_alive = false;
            state_->value.reset();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// ---------------------------------------------------------------------------
// Watch: the latest value, with a version raised by every change. Each
// receiver remembers the version it has seen. The channel closes when its last
// sender goes; a send after every receiver went still stores the value.

namespace detail {
template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}
    WaitSet waits;
    T value;
    std::uint64_t version = 0;
    std::size_t senders = 1;

    std::shared_ptr<WaitSet> wait_set(const std::shared_ptr<WatchState>& self) {
        return std::shared_ptr<WaitSet>(self, &self->waits);
    }
};
}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
  public:
    WatchSender(const WatchSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->waits.mutex);
        ++state_->senders;
    }
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender other) noexcept {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    ~WatchSender() { release(); }

    // Replaces the value and wakes every receiver.
    void send(T value) {
        send_if_modified([&](T& current) {
            current = std::move(value);
            return true;
        });
    }

    // Calls modify with the value, under the channel's lock; when it returns
    // true, the change counts (version raised, receivers woken), otherwise
    // nobody is woken. Returns what modify returned.
    template <class F>
    bool send_if_modified(F&& modify) {
        std::lock_guard lock(state_->waits.mutex);
        if (!modify(state_->value)) {
            return false;
        }
        ++state_->version;
        state_->waits.wake_all();
        return true;
    }

    // A copy of the current value.
    T borrow() const {
        std::lock_guard lock(state_->waits.mutex);
        return state_->value;
    }

    // A new receiver that counts the current value as seen.
    WatchReceiver<T> subscribe() const;

  private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U initial);
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (state_) {
            std::lock_guard lock(state_->waits.mutex);
            if (--state_->senders == 0) {
                state_->waits.wake_all();
            }
        }
        state_.reset();
    }

    std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
  public:
    // A copy of the current value; what has been seen stays as it is.
    T borrow() const {
        std::lock_guard lock(state_->waits.mutex);
        return state_->value;
    }

    // A copy of the current value, now counted as seen.
    T borrow_and_update() {
        std::lock_guard lock(state_->waits.mutex);
        seen_ = state_->version;
        return state_->value;
    }

    // Whether a value newer than the one seen is there.
    bool has_changed() const {
        std::lock_guard lock(state_->waits.mutex);
        return state_->version != seen_;
    }

    // Whether every sender is gone.
    bool is_closed() const {
        std::lock_guard lock(state_->waits.mutex);
        return state_->senders == 0;
    }

    // Waits for a value newer than the one seen and counts it as seen: true.
    // False when every sender is gone with nothing new, or when cancelled.
    awaitable<bool> changed() {
        auto state = state_;
        std::function<bool()> ready = [&] {
            return state->version != seen_ || state->senders == 0;
        };
        for (;;) {
            {
                std::lock_guard lock(state->waits.mutex);
                if (state->version != seen_) {
                    seen_ = state->version;
                    co_return true;
                }
                if (state->senders == 0) {
                    co_return false;
                }
            }
            const bool woken = co_await detail::WaitSet::wait(state->wait_set(state), ready);
            if (!woken) {
                co_return false;
            }
        }
    }

  private:
    friend class WatchSender<T>;
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U initial);
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    std::lock_guard lock(state_->waits.mutex);
    return WatchReceiver<T>(state_, state_->version);
}

// A watch channel holding initial; the receiver has seen it.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace vesk_client_core::runtime

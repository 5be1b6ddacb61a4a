/*
 * Implements cancellation tokens as shared state with a flag and a map of callbacks. on_cancel
 * stores a callback and returns a Registration that withdraws it; cancel sets the flag once, then
 * runs the stored callbacks one by one on the calling thread with the mutex released. A child
 * token is a callback on its parent that cancels the child's state.
 */
#include "core/runtime/cancellation.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vesk_client_core::runtime {

namespace detail {

struct TokenState {
    std::mutex mutex;
    // Signalled each time a callback started by cancel has returned.
    std::condition_variable callback_returned;
    // Atomic because is_cancelled reads it without the mutex.
    std::atomic<bool> cancelled{false};
    // Set together with cancelled when the parent's cancellation came first.
    std::atomic<bool> by_parent{false};
    // Pending callbacks by registration id, so in registration order.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // Starts at 1 because 0 means no callback in running and in an empty Registration.
    std::uint64_t next_id = 1;
    // The callback that cancel is running now (0: none), and on which thread.
    std::uint64_t running = 0;
    std::thread::id running_thread;
    // A child's link to its parent; it keeps the parent alive.
    CancellationToken::Registration parent_link;
};

namespace {

void run_callback(std::function<void()>& callback) noexcept {
    callback();
}

void cancel_state(TokenState& state, bool by_parent) {
    std::unique_lock lock(state.mutex);
    // Only the first cancellation counts: a later one returns at once, even while callbacks still
    // run, and leaves by_parent as it was.
    if (state.cancelled.load(std::memory_order_relaxed)) {
        return;
    }
    state.by_parent.store(by_parent, std::memory_order_relaxed);
    // The release store comes after by_parent, so a thread that sees the flag through the acquire
    // load also sees the right by_parent.
    state.cancelled.store(true, std::memory_order_release);
    state.running_thread = std::this_thread::get_id();
    while (!state.callbacks.empty()) {
        auto first = state.callbacks.begin();
        state.running = first->first;
        std::function<void()> callback = std::move(first->second);
        state.callbacks.erase(first);
        // Unlocked so that the callback may itself register, reset or cancel on this token without
        // deadlock.
        lock.unlock();
        run_callback(callback);
        // The captures are destroyed before running is cleared, so a reset that waited knows they
        // are gone.
        callback = nullptr;
        lock.lock();
        state.running = 0;
        state.callback_returned.notify_all();
    }
}

}  // namespace

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::TokenState> state)
    : state_(std::move(state)) {}

CancellationToken CancellationToken::child() const {
    auto state = std::make_shared<detail::TokenState>();
    // The weak pointer avoids a cycle, as the child already keeps the parent alive through
    // parent_link. If the parent is cancelled by now, the callback runs at once and the child is
    // returned cancelled.
    state->parent_link = on_cancel([weak = std::weak_ptr<detail::TokenState>(state)] {
        if (auto child = weak.lock()) {
            detail::cancel_state(*child, true);
        }
    });
    return CancellationToken(std::move(state));
}

void CancellationToken::cancel() const {
    detail::cancel_state(*state_, false);
}

bool CancellationToken::is_cancelled() const noexcept {
    return state_->cancelled.load(std::memory_order_acquire);
}

bool CancellationToken::cancelled_with_parent() const noexcept {
    return is_cancelled() && state_->by_parent.load(std::memory_order_relaxed);
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
    {
        // Testing the flag and storing the callback under one lock means that a callback is either
        // found by the loop in cancel_state or run below, never lost.
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load(std::memory_order_relaxed)) {
            const std::uint64_t id = state_->next_id++;
            state_->callbacks.emplace(id, std::move(callback));
            return Registration(state_, id);
        }
    }
    detail::run_callback(callback);
    return Registration();
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(
    Registration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationToken::Registration::~Registration() {
    reset();
}

void CancellationToken::Registration::reset() noexcept {
    if (!state_) {
        return;
    }
    {
        std::unique_lock lock(state_->mutex);
        // Nothing erased while running matches means the callback has started. Waiting for its
        // return lets the caller free what it uses; on the cancelling thread itself the wait would
        // never end, so it is skipped.
        if (state_->callbacks.erase(id_) == 0 && state_->running == id_ &&
            state_->running_thread != std::this_thread::get_id()) {
            state_->callback_returned.wait(lock, [&] { return state_->running != id_; });
        }
    }
    state_.reset();
    id_ = 0;
}

}  // namespace vesk_client_core::runtime

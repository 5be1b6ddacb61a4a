/*
 * Runs several awaitables side by side and reports what decided the race: a cancellation, a
 * finished branch or the deadline. Branch completions, the timer and the token's callback carry no
 * verdict; they wake the racing coroutine, which rereads the shared state in a loop. The first
 * verdict stands, the branches still running are told to stop, and the coroutine stays until the
 * last one has ended.
 */
#include "core/runtime/race.hpp"
#include "core/runtime/asio.hpp"

#include <exception>
#include <memory>

#include "core/runtime/wakeup.hpp"

namespace vesk_client_core::runtime {

namespace asio = boost::asio;

using detail::Wakeup;

namespace {

// What the branches and the wake-up sources share with the racing coroutine.
// Everything here is touched on the caller's strand only.
struct RaceState {
    RaceState(const Executor& executor, std::size_t count)
        : wakeup(executor), signals(count), finished(count, false), failures(count) {}

    Wakeup wakeup;
    // Sized once and never resized, because the slots bound to the branches point into these
    // elements.
    std::vector<asio::cancellation_signal> signals;
    std::vector<bool> finished;
    std::vector<std::exception_ptr> failures;
    std::size_t running = 0;
};

}  // namespace

awaitable<RaceOutcome> race(std::vector<awaitable<void>> branches,
                            std::optional<CancellationToken> token,
                            std::chrono::steady_clock::time_point deadline) {
    const Executor executor = co_await asio::this_coro::executor;
    // The race has to wait for its branches even when the caller is cancelled.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    // The setting is shared with the awaiting coroutines, so the old value is kept in throwing and
    // put back before the result is delivered.
    co_await asio::this_coro::throw_if_cancelled(false);

    auto state = std::make_shared<RaceState>(executor, branches.size());
    state->running = branches.size();
    for (std::size_t i = 0; i < branches.size(); ++i) {
        asio::co_spawn(executor, std::move(branches[i]),
                       asio::bind_cancellation_slot(state->signals[i].slot(),
                                                    [state, i](std::exception_ptr failure) {
                                                        state->finished[i] = true;
                                                        state->failures[i] = failure;
                                                        --state->running;
                                                        state->wakeup.poke();
                                                    }));
    }

    std::optional<asio::steady_timer> timer;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        timer.emplace(executor, deadline);
        // The error code is ignored: an expired and a cancelled timer both just poke, and the loop
        // reads the clock itself.
        timer->async_wait([weak = std::weak_ptr<RaceState>(state)](boost::system::error_code) {
            if (auto alive = weak.lock()) {
                alive->wakeup.poke();
            }
        });
    }

    CancellationToken::Registration registration;
    if (token) {
        // The callback may run on whichever thread cancels, so it leaves the race's state alone
        // and goes through Wakeup::wake with the executor.
        registration = token->on_cancel(
            [weak = std::weak_ptr<Wakeup>(std::shared_ptr<Wakeup>(state, &state->wakeup)),
             executor] { Wakeup::wake(weak, executor); });
    }

    std::optional<RaceOutcome> outcome;
    bool yielded = false;
    for (;;) {
        if (!outcome) {
            const auto cancellation = co_await asio::this_coro::cancellation_state;
            if (cancellation.cancelled() != asio::cancellation_type::none ||
                (token && token->is_cancelled())) {
                outcome = RaceOutcome{RaceOutcome::Kind::Cancelled, 0};
            } else {
                // Takes the lowest index, not the earliest finish: if branches 2 and 1 are both
                // done at this wake-up, the outcome is branch 1, even when 2 ended first.
                for (std::size_t i = 0; i < state->finished.size(); ++i) {
                    if (state->finished[i]) {
                        outcome = RaceOutcome{RaceOutcome::Kind::Branch, i};
                        break;
                    }
                }
                if (!outcome && std::chrono::steady_clock::now() >= deadline) {
                    if (!yielded) {
                        // A branch that finished at this same moment may have its
                        // completion queued behind this coroutine: let it run first.
                        yielded = true;
                        co_await asio::post(executor, asio::use_awaitable);
                        continue;
                    }
                    outcome = RaceOutcome{RaceOutcome::Kind::Deadline, 0};
                }
            }
            if (outcome) {
                for (std::size_t i = 0; i < state->signals.size(); ++i) {
                    if (!state->finished[i]) {
                        state->signals[i].emit(asio::cancellation_type::terminal);
                    }
                }
                if (timer) {
                    timer->cancel();
                }
                registration.reset();
            }
        }
        // With three branches and one winner, running is 2 at first and the loop goes on until
        // both others have counted it down to 0.
        if (outcome && state->running == 0) {
            break;
        }
        (void)co_await state->wakeup.wait();
    }

    co_await asio::this_coro::throw_if_cancelled(throwing);
    // Only the winner's exception leaves the race; one from another branch, or after a
    // cancellation or deadline verdict, is dropped.
    if (outcome->kind == RaceOutcome::Kind::Branch && state->failures[outcome->branch]) {
        std::rethrow_exception(state->failures[outcome->branch]);
    }
    co_return *outcome;
}

}  // namespace vesk_client_core::runtime

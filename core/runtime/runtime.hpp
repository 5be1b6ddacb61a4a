#pragma once

// The asynchronous runtime of the core: worker threads that run C++20
// coroutines (Asio awaitables), a pool for blocking work, timers.
//
// Every task runs on a strand of its own, so a task and everything it starts
// through this module (the branches of a race, the resumption after blocking
// work, timers) run one at a time; the runtime's cancellation relies on that.
// A task that is cancelled through Asio's per-operation cancellation unwinds at
// its next suspension point; the functions here report such a cut-short wait
// as a value (Cancelled, false, nullopt), never as an exception.
//
// Two g++ 12 faults to keep in mind in every coroutine:
// - a lambda with captures, or a braced aggregate with members that have
//   destructors, created as a temporary inside a co_await expression is
//   destroyed twice: bind such values to a named local first;
// - a co_await inside the condition of if, while, for or switch (also inside
//   && || ?: there) may crash: assign its result to a local first.
//
// One false warning of g++ 12 at -O2: it pairs the inlined allocation of an
// Asio coroutine frame with its (not inlined) class-specific deallocation and
// reports a mismatched-new-delete at the end of some coroutines. Those
// coroutines, and only they, stand between VESK_FRAME_DELETE_WARNING_OFF and
// VESK_FRAME_DELETE_WARNING_ON.

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/runtime/blocking_pool.hpp"
#include "core/value/result.hpp"

#define VESK_FRAME_DELETE_WARNING_OFF \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define VESK_FRAME_DELETE_WARNING_ON _Pragma("GCC diagnostic pop")

namespace vesk_client_core::runtime {

using boost::asio::awaitable;
using Executor = boost::asio::any_io_executor;

struct RuntimeOptions {
    // Threads that run tasks; 0 means one per processor.
    std::size_t workers = 0;
    // The most threads of the blocking pool at once; more jobs queue.
    std::size_t max_blocking_threads = 512;
    // How long an idle blocking thread waits for work before it ends.
    std::chrono::milliseconds blocking_keep_alive{10000};
};

class Runtime {
  public:
    Runtime();
    explicit Runtime(const RuntimeOptions& options);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the workers; tasks that have not finished are destroyed without
    // resuming; running blocking jobs are waited for, queued ones dropped.
    ~Runtime();

    // The runtime whose worker or blocking thread calls, or null.
    static Runtime* current() noexcept;

    // The io context's executor (not a strand).
    Executor executor() const;

    // Starts the task on a new strand; nobody waits for it. An exception that
    // leaves the task ends the process.
    void spawn(awaitable<void> task);

    // Runs the task on a new strand and waits for it from a thread outside the
    // runtime; an exception that leaves the task is thrown here.
    template <class T>
    T block_on(awaitable<T> task);
    void block_on(awaitable<void> task);

    BlockingPool& blocking_pool() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// instant + duration on the monotonic clock, saturating at the ends of its range.
inline std::chrono::steady_clock::time_point saturating_add(
    std::chrono::steady_clock::time_point instant,
    std::chrono::steady_clock::duration duration) noexcept {
    using time_point = std::chrono::steady_clock::time_point;
    if (duration > duration.zero() && instant > time_point::max() - duration) {
        return time_point::max();
    }
    if (duration < duration.zero() && instant < time_point::min() - duration) {
        return time_point::min();
    }
    return instant + duration;
}

// Whole milliseconds on the monotonic clock since the instant; 0 for one
// that has not come yet.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) noexcept {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - since);
    return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

// Runtime::spawn on the current runtime; for tasks that start other tasks.
void spawn(awaitable<void> task);

// Waits for the duration or until the instant on the monotonic clock; Cancelled
// when the wait was cancelled first.
awaitable<Result<void>> sleep_for(std::chrono::steady_clock::duration duration);
awaitable<Result<void>> sleep_until(std::chrono::steady_clock::time_point instant);

// The task as one without a value: it puts the task's value into *out. The
// branches of a race (core/runtime/race.hpp) are made this way.
template <class T>
awaitable<void> store_into(awaitable<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}

namespace detail {

// Runs job on the pool and resumes on the calling task's executor: true once
// job returned, false when it threw or when the wait was cancelled first, in
// which case job goes on detached. The pool must outlive the job.
awaitable<bool> on_pool(BlockingPool& pool, Job job);

// on_pool with the current runtime's blocking pool.
awaitable<bool> on_blocking_pool(Job job);

}  // namespace detail

// run_blocking on a pool of the caller's own, for work that must not take
// threads of the runtime's blocking pool (a wait without a time limit). Its
// threads are no threads of the runtime: fn must not expect Runtime::current().
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) awaitable<std::optional<R>> run_blocking_on(BlockingPool& pool, F fn) {
    auto result = std::make_shared<std::optional<R>>();
    // Named, not a temporary: g++ 12 may destroy a temporary with captures in a
    // co_await expression twice.
    Job job([result, fn = std::move(fn)]() mutable { result->emplace(fn()); });
    const bool returned = co_await detail::on_pool(pool, std::move(job));
    if (!returned) {
        co_return std::nullopt;
    }
    co_return std::move(*result);
}

// Runs fn on the blocking pool and resumes on the caller's executor with fn's
// result; nullopt when fn ended without a result (it threw) or when the wait
// was cancelled first. A cancelled wait returns at once while fn runs on,
// detached: fn owns everything it captured, and its result is dropped.
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) awaitable<std::optional<R>> run_blocking(F fn) {
    Runtime* runtime = Runtime::current();
    assert(runtime != nullptr && "run_blocking outside a runtime");
    // The call outside the co_await: its argument is a temporary with a destructor.
    auto running = run_blocking_on(runtime->blocking_pool(), std::move(fn));
    co_return co_await std::move(running);
}

// run_blocking for a function that returns a Result: its value or error, and
// `abnormal` when it ended without a result (or the wait was cancelled).
template <class F, class R = std::invoke_result_t<F&>>
awaitable<R> run_blocking(F fn, Error abnormal) {
    std::optional<R> result = co_await run_blocking(std::move(fn));
    if (!result) {
        co_return abnormal;
    }
    co_return std::move(*result);
}

template <class T>
T Runtime::block_on(awaitable<T> task) {
    std::optional<T> out;
    block_on(store_into(std::move(task), &out));
    return std::move(*out);
}

}  // namespace vesk_client_core::runtime

/*
 * Checks how the runtime schedules, races and tears down coroutines. Most tests hand a coroutine
 * to block_on and look at atomic flags afterwards; UnwindFlag sets such a flag when a coroutine
 * frame is destroyed, whether the body finished or was abandoned. The race tests use this to show
 * that a losing or cancelled branch is gone before the caller continues. The last test destroys a
 * runtime whose tasks are still waiting on a timer, a channel and a blocking job.
 */
#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/relay/transport.hpp"
#include "core/runtime/channels.hpp"
#include "core/runtime/race.hpp"

namespace vesk_client_core::runtime {
namespace {

using namespace std::chrono_literals;

// Lives as a local in a coroutine, so its destructor reports the end of that coroutine's frame.
// The flag must outlive the frame.
struct UnwindFlag {
    std::atomic<bool>* flag;
    ~UnwindFlag() { flag->store(true); }
};

awaitable<int> after(std::chrono::milliseconds pause, int value,
                     std::atomic<bool>* unwound = nullptr) {
    // Stands in when the caller passes no flag. It is declared before the guard, so it is
    // destroyed after the guard has written to it.
    std::atomic<bool> ignored{false};
    UnwindFlag guard{unwound != nullptr ? unwound : &ignored};
    (void)co_await sleep_for(pause);
    co_return value;
}

awaitable<int> immediately(int value) {
    co_return value;
}

TEST(Runtime, TasksRunConcurrentlyAndMayStartOthers) {
    Runtime rt(RuntimeOptions{.workers = 3});
    // Three tasks meet here on three workers. Were two of them to share a thread, the first would
    // block it and the latch would never open.
    std::latch all_running(3);
    std::promise<Runtime*> inner_runtime;
    auto waiter = [&]() -> awaitable<void> {
        // Blocks its worker: the three tasks only pass together.
        all_running.arrive_and_wait();
        co_return;
    };
    auto starter = [&]() -> awaitable<void> {
        // The promise is passed as a parameter and not captured: the lambda is a temporary that
        // dies with this statement, while parameters are copied into the coroutine frame.
        spawn([](std::promise<Runtime*>* out) -> awaitable<void> {
            out->set_value(Runtime::current());
            co_return;
        }(&inner_runtime));
        co_await waiter();
    };
    rt.spawn(waiter());
    rt.spawn(waiter());
    rt.block_on(starter());
    // get() also waits for the inner task, which nothing else awaits.
    EXPECT_EQ(inner_runtime.get_future().get(), &rt);
}

TEST(Runtime, BlockOnHandsBackTheValueOrTheException) {
    Runtime rt(RuntimeOptions{.workers = 1});
    EXPECT_EQ(rt.block_on(after(1ms, 9)), 9);
    auto failing = []() -> awaitable<int> { throw std::runtime_error("task failed"); };
    EXPECT_THROW(rt.block_on(failing()), std::runtime_error);
}

TEST(Runtime, SleepWaitsAtLeastItsDuration) {
    Runtime rt(RuntimeOptions{.workers = 1});
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(rt.block_on(sleep_for(20ms)));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 20ms);
    // A point in time that has already passed still counts as a completed sleep.
    EXPECT_TRUE(rt.block_on(sleep_until(begin)));
}

// Two branches with values, raced.
struct TwoBranches {
    RaceOutcome outcome;
    std::optional<int> first;
    std::optional<int> second;
};

// The branches write through pointers into out, which lives in this frame, so race() must not
// return while a branch could still run.
awaitable<TwoBranches> race_two(awaitable<int> a, awaitable<int> b) {
    TwoBranches out;
    std::vector<awaitable<void>> branches;
    branches.push_back(store_into(std::move(a), &out.first));
    branches.push_back(store_into(std::move(b), &out.second));
    out.outcome = co_await race(std::move(branches), std::nullopt, no_deadline);
    co_return out;
}

TEST(Race, TheFirstToFinishWinsAndTheOtherIsUnwound) {
    Runtime rt(RuntimeOptions{.workers = 2});
    std::atomic<bool> unwound{false};
    // Branch numbers start at 0: the 1ms sleeper is branch 1, and the 60s one must be destroyed
    // before block_on returns.
    const TwoBranches second = rt.block_on(race_two(after(60s, 1, &unwound), after(1ms, 2)));
    EXPECT_EQ(second.outcome.kind, RaceOutcome::Kind::Branch);
    EXPECT_EQ(second.outcome.branch, 1u);
    EXPECT_EQ(second.second, 2);
    EXPECT_TRUE(unwound.load());

    // Both finished at the first wake-up: the first one has priority.
    const TwoBranches first = rt.block_on(race_two(immediately(3), immediately(4)));
    EXPECT_EQ(first.outcome.kind, RaceOutcome::Kind::Branch);
    EXPECT_EQ(first.outcome.branch, 0u);
}

TEST(Race, ACancelledCallerEndsTheRaceOnceEveryBranchIsUnwound) {
    Runtime rt(RuntimeOptions{.workers = 2});
    // Both sleeps last 60s, so only the 30ms budget can end the race.
    const transport::Operation operation = transport::Operation::with_budget(30ms);
    std::atomic<bool> first_unwound{false};
    std::atomic<bool> second_unwound{false};
    const auto result = rt.block_on(
        operation.run(race_two(after(60s, 1, &first_unwound), after(60s, 2, &second_unwound))));
    EXPECT_EQ(result.error(), Error::DeadlineReached);
    EXPECT_TRUE(first_unwound.load());
    EXPECT_TRUE(second_unwound.load());
}

// Takes its own receiver, so the frame does not depend on the caller's. The loop ends by itself
// only when the last sender goes.
awaitable<void> park_forever(WatchReceiver<int> receiver, std::atomic<bool>* unwound) {
    UnwindFlag guard{unwound};
    for (;;) {
        const bool changed = co_await receiver.changed();
        if (!changed) {
            break;
        }
    }
}

// The shared future is copied into the frame and again into the job, so the job can wait on it
// without referring to this coroutine.
awaitable<void> block_forever(std::shared_future<void> released, std::atomic<bool>* unwound) {
    UnwindFlag guard{unwound};
    auto wait_for_release = [released] {
        released.wait();
        return 0;
    };
    (void)co_await run_blocking(std::move(wait_for_release));
}

TEST(Runtime, StoppingDestroysTheTasksThatAreStillWaiting) {
    std::atomic<bool> sleeper{false};
    std::atomic<bool> watcher{false};
    std::atomic<bool> blocker{false};
    std::promise<void> release;
    auto [tx, rx] = watch<int>(0);
    // The runtime waits for the blocking job, which this thread ends.
    std::thread releaser([&] {
        // Longer than the 20ms pause below, so the runtime normally starts to stop while the
        // blocking job is still waiting. Without set_value() the runtime's destructor would not
        // return.
        std::this_thread::sleep_for(50ms);
        release.set_value();
    });
    {
        Runtime rt(RuntimeOptions{.workers = 2});
        rt.spawn([](std::atomic<bool>* flag) -> awaitable<void> {
            (void)co_await after(60s, 0, flag);
        }(&sleeper));
        // The sender in tx stays alive past the runtime, so this task can end only by being
        // destroyed.
        rt.spawn(park_forever(rx, &watcher));
        rt.spawn(block_forever(release.get_future().share(), &blocker));
        // Give the tasks time to park; the outcome does not depend on it.
        std::this_thread::sleep_for(20ms);
    }
    releaser.join();
    EXPECT_TRUE(sleeper.load());
    EXPECT_TRUE(watcher.load());
    EXPECT_TRUE(blocker.load());
    // The channel outlives the runtime and is still usable.
    tx.send(1);
    EXPECT_TRUE(rx.has_changed());
}

}  // namespace
}  // namespace vesk_client_core::runtime

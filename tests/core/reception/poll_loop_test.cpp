/*
 * Drives the background loop by hand and checks when it starts a run, how long it waits and which
 * state it publishes. The loop calls ScriptedRunner for a run and ManualTime for a wait; both
 * record the call and then hold on a oneshot channel until the test sends the outcome. A usual
 * test activates a trigger, finishes a run, checks the delay that follows and lets it elapse to
 * reach the next run. Runs and sleeps are numbered separately from zero, so the numbers drift
 * apart when a run ends without a wait. The loop works on other threads, so tests wait for its
 * steps.
 */
#include "core/reception/poll_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/channels.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::poll_loop {
namespace {

using namespace std::chrono_literals;
using reception::SyncResult;
using runtime::awaitable;

// An upper bound for waits that should succeed. A passing test goes on as soon as its condition
// holds, so a large value costs time only on failure.
constexpr auto patience = 30s;

// Waits on the condition variable until the predicate holds; false when the
// patience ran out first.
template <class Predicate>
bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Predicate predicate) {
    // The caller must hold the lock; it is released while waiting and held again when the
    // predicate is checked. A condition that already holds returns at once, so a notification sent
    // before the wait is not lost.
    return changed.wait_for(lock, patience, predicate);
}

SyncResult result_of(std::string reason, std::uint64_t relays = 0) {
    SyncResult result;
    result.reason = std::move(reason);
    result.distinct_relays_responded = relays;
    return result;
}

// Sets a flag when the frame that holds it is destroyed.
struct DropFlag {
    // Shared with the recorded call, so the test can still read the flag after the frame that set
    // it is gone.
    std::shared_ptr<std::atomic<bool>> flag;
    ~DropFlag() { flag->store(true); }
};

// A runner whose runs wait until the test finishes them, or until their
// operation is cancelled (then they resolve with "cancelled").
class ScriptedRunner final : public PollRunner {
  public:
    // Tests get copies of a call. The flag and the sender are shared pointers and the token
    // follows its operation, so a copy still shows what happens to the run later.
    struct Call {
        SyncTrigger trigger = SyncTrigger::Foreground;
        runtime::CancellationToken token;
        transport::Instant deadline;
        std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<runtime::OneshotSender<SyncResult>> finish;
    };

    awaitable<SyncResult> run(SyncTrigger trigger, transport::Operation operation) const override {
        auto channel = runtime::oneshot<SyncResult>();
        Call call;
        call.trigger = trigger;
        call.token = operation.token;
        call.deadline = operation.deadline;
        call.finish =
            std::make_shared<runtime::OneshotSender<SyncResult>>(std::move(channel.first));
        // Lives in the coroutine frame, so the flag is set when the run returns and also when the
        // loop destroys the frame while it is suspended.
        const DropFlag guard{call.dropped};
        {
            std::lock_guard lock(mutex_);
            // Recorded before the run suspends; from here on a test can find the call and finish
            // it.
            calls_.push_back(call);
        }
        changed_.notify_all();
        // Two layers of result: the outer one fails when the operation is cancelled or its
        // deadline passes, the inner one is empty when the sender went away without sending. The
        // first gives "cancelled" or "deadline", the second "network-error".
        Result<std::optional<SyncResult>> finished = co_await operation.run(channel.second.recv());
        if (!finished) {
            co_return result_of(finished.error() == Error::Cancelled ? "cancelled" : "deadline");
        }
        co_return finished->value_or(result_of("network-error"));
    }

    // Waits until the run with the index has started; a copy of its call.
    std::optional<Call> call(std::size_t index) const {
        std::unique_lock lock(mutex_);
        // Calls are only ever appended, so the index of a run stays valid and a size above the
        // index means that this run has started.
        if (!wait_until(changed_, lock, [&] { return calls_.size() > index; })) {
            return std::nullopt;
        }
        return calls_[index];
    }

    // Ends the run with the index (once started) with the result.
    bool finish(std::size_t index, SyncResult result) const {
        // Waits for the run to start, so a test may finish a run the loop has not reached yet.
        // False means that it did not start in time or no longer listens for a result.
        const std::optional<Call> started = call(index);
        return started && started->finish->send(std::move(result));
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

  private:
    // Mutable because run is const in the interface and the loop holds the runner through a
    // pointer to const, while each run still has to be recorded.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<Call> calls_;
};

// Sleeps that last until the test lets them elapse; operations of the system
// clock whose budgets are recorded.
class ManualTime final : public PollTime {
  public:
    awaitable<Result<void>> sleep(std::chrono::milliseconds delay) const override {
        auto channel = runtime::oneshot<bool>();
        {
            std::lock_guard lock(mutex_);
            // The sender is kept with the delay; it is what elapse uses later to end this very
            // sleep.
            sleeps_.push_back(Sleep{
                delay, std::make_shared<runtime::OneshotSender<bool>>(std::move(channel.first))});
        }
        changed_.notify_all();
        const std::optional<bool> elapsed = co_await channel.second.recv();
        // An empty answer means that the sender is gone and nobody can let the sleep elapse any
        // more, so it ends as cancelled and not as elapsed.
        if (!elapsed) {
            co_return Error::Cancelled;
        }
        co_return ok();
    }

    transport::Operation operation(std::chrono::milliseconds budget) const override {
        std::lock_guard lock(mutex_);
        budgets_.push_back(budget);
        // Only the sleeps are manual. The deadline is a real one, counted from now, so tests
        // compare it with the steady clock and leave some slack.
        return transport::Operation::with_budget(budget);
    }

    // Waits until the sleep with the index has begun; its delay.
    std::optional<std::chrono::milliseconds> delay(std::size_t index) const {
        std::unique_lock lock(mutex_);
        if (!wait_until(changed_, lock, [&] { return sleeps_.size() > index; })) {
            return std::nullopt;
        }
        return sleeps_[index].delay;
    }

    // Lets the sleep with the index (once begun) elapse; false when it was
    // given up meanwhile.
    bool elapse(std::size_t index) const {
        // Waits for the sleep to begin. The call takes and releases the mutex itself, so the lock
        // below must come after it.
        if (!delay(index)) {
            return false;
        }
        std::lock_guard lock(mutex_);
        return sleeps_[index].elapse->send(true);
    }

    // Whether the sleep with the index is still being waited for.
    bool pending(std::size_t index) const {
        std::lock_guard lock(mutex_);
        // The channel closes when the receiving end in the sleep's frame is gone, whether the
        // sleep elapsed or the loop gave it up. An index that has not begun is not pending either.
        return index < sleeps_.size() && !sleeps_[index].elapse->is_closed();
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return sleeps_.size();
    }

    std::vector<std::chrono::milliseconds> budgets() const {
        std::lock_guard lock(mutex_);
        return budgets_;
    }

  private:
    struct Sleep {
        std::chrono::milliseconds delay;
        std::shared_ptr<runtime::OneshotSender<bool>> elapse;
    };
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<Sleep> sleeps_;
    mutable std::vector<std::chrono::milliseconds> budgets_;
};

awaitable<PollControl> start_loop(std::shared_ptr<const PollRunner> runner,
                                  std::shared_ptr<const PollTime> time) {
    // Called from inside a coroutine that the runtime executes, so the loop is started within that
    // runtime. The pointers are taken by value and live in the frame.
    co_return start(std::move(runner), std::move(time));
}

// Waits until the status read through `read` is the expected one.
template <class Read>
::testing::AssertionResult status_reaches(Read read, ReceptionState expected) {
    // Reads the state every 2 ms, so a state that lasts less than that can be missed. Wait only
    // for a state that holds until the test itself takes the next step.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    ReceptionState now = read();
    while (now != expected && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(2ms);
        now = read();
    }
    if (now == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "status is " << json::name_of(now) << ", not " << json::name_of(expected);
}

class PollLoopTest : public ::testing::Test {
  protected:
    // The control comes last because starting the loop needs the runner, the time and the runtime.
    // Destruction runs the other way: the control goes first, which ends the loop while the
    // runtime is still there.
    PollLoopTest() : control(rt.block_on(start_loop(runner, time))) {}

    // Waits until the loop publishes the state.
    ::testing::AssertionResult reaches(ReceptionState expected) {
        return status_reaches([&] { return control.status(); }, expected);
    }

    // Gives a loop that wrongly reacts a chance to do so.
    static void settle() { std::this_thread::sleep_for(50ms); }

    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
    PollControl control;
};

TEST_F(PollLoopTest, PausedUntilATriggerIsSetThenRunsUnderAFreshOperation) {
    EXPECT_EQ(control.status(), ReceptionState::Paused);
    // A wake alone does not start a run; without a trigger the loop stays paused.
    control.wake();
    settle();
    EXPECT_EQ(runner->count(), 0u);
    EXPECT_EQ(control.status(), ReceptionState::Paused);

    control.activate(SyncTrigger::DesktopBackground);
    const auto call = runner->call(0);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->trigger, SyncTrigger::DesktopBackground);
    EXPECT_TRUE(reaches(ReceptionState::Running));
    // The loop asks for one operation per run, with a budget of 300 s. The deadline check below
    // asks for only 200 s, so a slow machine does not fail it.
    EXPECT_EQ(time->budgets(), std::vector<std::chrono::milliseconds>{300s});
    EXPECT_GT(call->deadline, std::chrono::steady_clock::now() + 200s);
    EXPECT_FALSE(call->token.is_cancelled());

    ASSERT_TRUE(runner->finish(0, result_of("completed", 1)));
    // After a run in which a relay answered, the next one is due in 5 s.
    EXPECT_EQ(time->delay(0), std::optional<std::chrono::milliseconds>(5s));
    EXPECT_TRUE(reaches(ReceptionState::Scheduled));
    ASSERT_TRUE(time->elapse(0));
    ASSERT_TRUE(runner->call(1));
    EXPECT_EQ(time->budgets().size(), 2u);
}

TEST_F(PollLoopTest, CadenceBacksOffAndResets) {
    control.activate(SyncTrigger::Foreground);
    // An answer, five failures, an answer, a failure.
    const std::vector<SyncResult> script{
        result_of("completed", 1),  result_of("network-error"), result_of("deadline"),
        result_of("network-error"), result_of("network-error"), result_of("network-error"),
        result_of("partial", 2),    result_of("network-error"),
    };
    std::vector<std::chrono::milliseconds> delays;
    // In this script each run is followed by exactly one sleep, so the same index serves for both.
    for (std::size_t i = 0; i < script.size(); ++i) {
        ASSERT_TRUE(runner->finish(i, script[i])) << i;
        const auto delay = time->delay(i);
        ASSERT_TRUE(delay) << i;
        delays.push_back(*delay);
        EXPECT_TRUE(reaches(ReceptionState::Scheduled));
        ASSERT_TRUE(time->elapse(i));
    }
    // An answer gives 5 s and each failure in a row doubles it: 10, 20, 40, then 60 because 80 is
    // over the cap, and 60 again. The partial result with two relays counts as an answer and goes
    // back to 5, so the next failure starts at 10.
    EXPECT_EQ(delays,
              (std::vector<std::chrono::milliseconds>{5s, 10s, 20s, 40s, 60s, 60s, 5s, 10s}));
    // Busy keeps the count: after one failure, busy waits 5 s and the next
    // failure goes on to 20 s.
    ASSERT_TRUE(runner->finish(8, result_of("busy")));
    EXPECT_EQ(time->delay(8), std::optional<std::chrono::milliseconds>(5s));
    ASSERT_TRUE(time->elapse(8));
    ASSERT_TRUE(runner->finish(9, result_of("network-error")));
    // 20 s is the second step of the doubling. Had busy cleared the count this would be 10 s, and
    // had it counted as a failure, 40 s.
    EXPECT_EQ(time->delay(9), std::optional<std::chrono::milliseconds>(20s));
}

TEST_F(PollLoopTest, TerminalReasonIsUnavailableWithoutATimerUntilTheStateChanges) {
    control.activate(SyncTrigger::Foreground);
    ASSERT_TRUE(runner->finish(0, result_of("network-error")));
    ASSERT_TRUE(time->elapse(0));
    ASSERT_TRUE(runner->finish(1, result_of("no-relays")));
    EXPECT_TRUE(reaches(ReceptionState::Unavailable));
    settle();
    // The one sleep is the 10 s wait after the first failure; the terminal reason added none, so
    // time alone does not bring a new run.
    EXPECT_EQ(time->count(), 1u);
    EXPECT_EQ(runner->count(), 2u);

    // A wake starts a run at once; the count was reset by the terminal reason.
    control.wake();
    ASSERT_TRUE(runner->call(2));
    EXPECT_TRUE(reaches(ReceptionState::Running));
    ASSERT_TRUE(runner->finish(2, result_of("network-error")));
    // This is run 2 but sleep 1, because the terminal run was not followed by a sleep. The delay
    // is 10 s and not 20 s, which shows that the earlier failure no longer counts.
    EXPECT_EQ(time->delay(1), std::optional<std::chrono::milliseconds>(10s));
}

TEST_F(PollLoopTest, ActivatingTheSameTriggerDoesNotWakeTheLoop) {
    control.activate(SyncTrigger::Foreground);
    ASSERT_TRUE(runner->finish(0, result_of("completed", 1)));
    ASSERT_TRUE(time->delay(0));
    control.activate(SyncTrigger::Foreground);
    settle();
    // The original sleep is still awaited, so the second activation neither cut it short nor began
    // a new one.
    EXPECT_TRUE(time->pending(0));
    EXPECT_EQ(runner->count(), 1u);
    EXPECT_EQ(control.status(), ReceptionState::Scheduled);

    // A wake while waiting with a trigger starts a run at once.
    control.wake();
    ASSERT_TRUE(runner->call(1));
    // The loop did not let the sleep run out but gave it up, and the new run began without anyone
    // calling elapse.
    EXPECT_FALSE(time->pending(0));
}

TEST_F(PollLoopTest, WakeDuringARunDoesNotAddARun) {
    control.activate(SyncTrigger::Foreground);
    const auto first = runner->call(0);
    ASSERT_TRUE(first);
    // Two wakes in one run are both used up by that run. The loop neither starts again at once
    // afterwards nor shortens the usual 5 s.
    control.wake();
    control.wake();
    ASSERT_TRUE(runner->finish(0, result_of("completed", 1)));
    EXPECT_EQ(time->delay(0), std::optional<std::chrono::milliseconds>(5s));
    EXPECT_TRUE(reaches(ReceptionState::Scheduled));
    settle();
    EXPECT_EQ(runner->count(), 1u);
    EXPECT_TRUE(time->pending(0));
    EXPECT_FALSE(first->token.is_cancelled());
}

TEST_F(PollLoopTest, RestartAbandonsTheRunAndStartsOverWithTheCountReset) {
    control.activate(SyncTrigger::Foreground);
    ASSERT_TRUE(runner->finish(0, result_of("network-error")));
    ASSERT_TRUE(time->elapse(0));
    ASSERT_TRUE(runner->finish(1, result_of("network-error")));
    // The second failure in a row gives 20 s, so a count is in place for the restart to clear.
    EXPECT_EQ(time->delay(1), std::optional<std::chrono::milliseconds>(20s));
    ASSERT_TRUE(time->elapse(1));

    const auto abandoned = runner->call(2);
    ASSERT_TRUE(abandoned);
    control.restart();
    // The run's token is cancelled; the loop awaits its early end, then runs
    // again at once without a wait.
    const auto again = runner->call(3);
    ASSERT_TRUE(again);
    EXPECT_TRUE(abandoned->token.is_cancelled());
    EXPECT_FALSE(again->token.is_cancelled());
    // Still the two sleeps from before the restart: the abandoned run was followed by no wait,
    // although it ended without an answer.
    EXPECT_EQ(time->count(), 2u);
    ASSERT_TRUE(runner->finish(3, result_of("network-error")));
    // 10 s is the delay of a first failure. With the old count of two this would be the third in a
    // row and wait 40 s.
    EXPECT_EQ(time->delay(2), std::optional<std::chrono::milliseconds>(10s));

    // Restart while waiting with a trigger runs at once.
    control.restart();
    ASSERT_TRUE(runner->call(4));
    EXPECT_FALSE(time->pending(2));
}

TEST_F(PollLoopTest, RunFinishedBeforeTheRestartWasSeenIsStillAbandoned) {
    control.activate(SyncTrigger::Foreground);
    ASSERT_TRUE(runner->call(0));
    control.restart();
    // Whether the loop saw the restart before this result or not, the next run
    // starts at once.
    runner->finish(0, result_of("completed", 1));
    ASSERT_TRUE(runner->call(1));
    // Had the result of the first run been accepted, the loop would have begun a 5 s sleep before
    // the next run. No sleep at all means that the result was discarded.
    EXPECT_EQ(time->count(), 0u);
}

TEST_F(PollLoopTest, PausingDuringARunCancelsItAndStaysPaused) {
    control.activate(SyncTrigger::DesktopBackground);
    const auto call = runner->call(0);
    ASSERT_TRUE(call);
    // An empty trigger pauses the loop, and unlike a change from one trigger to another it also
    // cancels the run in progress.
    control.activate(std::nullopt);
    EXPECT_TRUE(reaches(ReceptionState::Paused));
    EXPECT_TRUE(call->token.is_cancelled());
    settle();
    EXPECT_EQ(runner->count(), 1u);
    control.wake();
    settle();
    EXPECT_EQ(runner->count(), 1u);
    EXPECT_EQ(control.status(), ReceptionState::Paused);

    control.activate(SyncTrigger::Foreground);
    const auto next = runner->call(1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->trigger, SyncTrigger::Foreground);
}

TEST_F(PollLoopTest, AnotherTriggerDuringARunIsUsedFromTheNextRun) {
    control.activate(SyncTrigger::DesktopBackground);
    const auto call = runner->call(0);
    ASSERT_TRUE(call);
    control.activate(SyncTrigger::Foreground);
    settle();
    EXPECT_FALSE(call->token.is_cancelled());
    ASSERT_TRUE(runner->finish(0, result_of("completed", 1)));
    // The run under the old trigger counts as usual: its answer sets the normal 5 s, and only the
    // run after that uses the new trigger.
    EXPECT_EQ(time->delay(0), std::optional<std::chrono::milliseconds>(5s));
    ASSERT_TRUE(time->elapse(0));
    const auto next = runner->call(1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->trigger, SyncTrigger::Foreground);
}

TEST_F(PollLoopTest, StopDuringARunCancelsAndDropsItAndPublishesPaused) {
    control.activate(SyncTrigger::Foreground);
    const auto call = runner->call(0);
    ASSERT_TRUE(call);
    EXPECT_TRUE(reaches(ReceptionState::Running));
    control.stop();
    EXPECT_TRUE(reaches(ReceptionState::Paused));
    EXPECT_TRUE(call->token.is_cancelled());
    // The published state and the destruction of the run's frame are seen through different
    // channels, so the test waits for the flag instead of expecting it together with "paused".
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!call->dropped->load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(call->dropped->load());
    // Nothing reads the state any more.
    control.activate(SyncTrigger::DesktopBackground);
    control.wake();
    settle();
    EXPECT_EQ(runner->count(), 1u);
    EXPECT_EQ(control.status(), ReceptionState::Paused);
}

TEST_F(PollLoopTest, StopWhileWaitingPublishesPaused) {
    control.activate(SyncTrigger::Foreground);
    ASSERT_TRUE(runner->finish(0, result_of("completed", 1)));
    ASSERT_TRUE(time->delay(0));
    EXPECT_TRUE(reaches(ReceptionState::Scheduled));
    // A new subscriber counts the current state as seen, so has_changed is false until the next
    // one is published. "Scheduled" must have been reached before this line, or its late arrival
    // would count as the change.
    auto subscriber = control.subscribe_status();
    EXPECT_FALSE(subscriber.has_changed());
    control.stop();
    EXPECT_TRUE(reaches(ReceptionState::Paused));
    EXPECT_TRUE(subscriber.has_changed());
    EXPECT_EQ(subscriber.borrow(), ReceptionState::Paused);
    EXPECT_FALSE(time->pending(0));
}

TEST(PollLoopLifetime, DroppingTheControlEndsTheLoop) {
    auto runner = std::make_shared<ScriptedRunner>();
    auto time = std::make_shared<ManualTime>();
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
    std::optional<PollControl> control(rt.block_on(start_loop(runner, time)));
    control->activate(SyncTrigger::Foreground);
    const auto call = runner->call(0);
    ASSERT_TRUE(call);
    // Taken while the control still exists. The receiver outlives it, so the test can watch the
    // loop end after the control is gone.
    auto status = control->subscribe_status();
    ASSERT_TRUE(status_reaches([&] { return status.borrow(); }, ReceptionState::Running));
    control.reset();
    // The run ends before the loop does, and "paused" comes with the loop's end.
    EXPECT_TRUE(status_reaches([&] { return status.borrow(); }, ReceptionState::Paused));
    EXPECT_TRUE(call->dropped->load());
    EXPECT_TRUE(call->token.is_cancelled());
}

TEST(PollLoopLifetime, SystemTimeSleepsForTheDelay) {
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 1}};
    const SystemPollTime time;
    const auto started = std::chrono::steady_clock::now();
    // The one test with real time. The sleep may last longer than 20 ms but not shorter, so only
    // the lower bound is checked.
    EXPECT_TRUE(rt.block_on(time.sleep(20ms)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
    const transport::Operation operation = time.operation(300s);
    // One second of slack for the time between making the operation and reading the clock.
    EXPECT_GT(operation.deadline, std::chrono::steady_clock::now() + 299s);
    EXPECT_FALSE(operation.token.is_cancelled());
}

}  // namespace
}  // namespace vesk_client_core::poll_loop

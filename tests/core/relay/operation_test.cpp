/*
 * Runs small coroutines through Operation::run on a four-worker runtime and checks which outcome
 * comes back: the future's own result, DeadlineReached or Cancelled. The coroutines report through
 * atomics and a latch that live in the test body, so a test can tell whether a future started and
 * whether its frame was gone when block_on returned. Where a second thread cancels, it holds
 * references to those locals and is joined before they go out of scope. The closing tests need no
 * runtime and cover deadline arithmetic and the millisecond clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/relay/transport.hpp"

namespace vesk_client_core::transport {
namespace {

using namespace std::chrono_literals;
using runtime::awaitable;

// Sets a flag when the frame that holds it is destroyed.
struct UnwindFlag {
    std::atomic<bool>* flag;
    ~UnwindFlag() { flag->store(true); }
};

// The body does not run until the coroutine is awaited, so started stays false when run() turns
// the operation down first. The pointers must outlive the frame, because the guard writes through
// one of them during destruction.
awaitable<Result<int>> value_after(std::chrono::milliseconds pause, int value,
                                   std::atomic<bool>* started = nullptr,
                                   std::atomic<bool>* unwound = nullptr,
                                   std::latch* running = nullptr) {
    if (started != nullptr) {
        started->store(true);
    }
    // Declared before the guard so that it is destroyed after it; the guard's destructor may store
    // into this flag.
    std::atomic<bool> ignored{false};
    UnwindFlag guard{unwound != nullptr ? unwound : &ignored};
    // Counted down after the guard exists, so a thread released by the latch cannot cancel before
    // the unwinding can be observed.
    if (running != nullptr) {
        running->count_down();
    }
    VESK_CO_TRY(co_await runtime::sleep_for(pause));
    co_return value;
}

class OperationTest : public ::testing::Test {
  protected:
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 4}};
};

TEST_F(OperationTest, ZeroBudgetIsExpiredAndNeverStartsTheFuture) {
    const Operation operation = Operation::with_budget(0ms);
    EXPECT_EQ(operation.check().error(), Error::DeadlineReached);
    std::atomic<bool> started{false};
    const Result<int> result = rt.block_on(operation.run(value_after(0ms, 1, &started)));
    EXPECT_EQ(result.error(), Error::DeadlineReached);
    EXPECT_FALSE(started.load());
}

// Both conditions hold here, and the cancellation is the one reported, by check() and by run()
// alike.
TEST_F(OperationTest, CancelledAndExpiredReportsCancelled) {
    const Operation operation = Operation::with_budget(0ms);
    operation.token.cancel();
    EXPECT_EQ(operation.check().error(), Error::Cancelled);
    std::atomic<bool> started{false};
    const Result<int> result = rt.block_on(operation.run(value_after(0ms, 1, &started)));
    EXPECT_EQ(result.error(), Error::Cancelled);
    EXPECT_FALSE(started.load());
}

awaitable<Result<int>> failing(Error error) {
    co_return error;
}

TEST_F(OperationTest, TheFutureResultPassesThroughUnchanged) {
    const Operation operation = Operation::with_budget(60s);
    EXPECT_TRUE(operation.check());
    EXPECT_EQ(rt.block_on(operation.run(value_after(0ms, 7))).value(), 7);
    EXPECT_EQ(rt.block_on(operation.run(value_after(5ms, 8))).value(), 8);
    EXPECT_EQ(rt.block_on(operation.run(failing(Error::NetworkUnavailable))).error(),
              Error::NetworkUnavailable);
    // An error of the future that names a deadline is its own, not the operation's.
    EXPECT_EQ(rt.block_on(operation.run(failing(Error::DeadlineReached))).error(),
              Error::DeadlineReached);
}

// Completes without suspending, but only once the deadline has passed.
awaitable<Result<int>> complete_late(Instant deadline) {
    // Blocks the worker instead of suspending, so the deadline passes while the body is still
    // running. With a 30 ms budget it returns at least 50 ms after the operation was made.
    while (std::chrono::steady_clock::now() < deadline + 20ms) {
        std::this_thread::sleep_for(5ms);
    }
    co_return 42;
}

// A value that is ready outranks an expired deadline: finished work is not thrown away because it
// came late.
TEST_F(OperationTest, AFutureThatIsCompleteWhenTheDeadlinePassesWins) {
    const Operation operation = Operation::with_budget(30ms);
    EXPECT_EQ(rt.block_on(operation.run(complete_late(operation.deadline))).value(), 42);
}

TEST_F(OperationTest, TheDeadlineEndsAPendingFutureAfterUnwindingIt) {
    const Operation operation = Operation::with_budget(50ms);
    std::atomic<bool> started{false};
    std::atomic<bool> unwound{false};
    const auto begin = std::chrono::steady_clock::now();
    const Result<int> result = rt.block_on(operation.run(value_after(60s, 1, &started, &unwound)));
    EXPECT_EQ(result.error(), Error::DeadlineReached);
    EXPECT_TRUE(started.load());
    // Read after block_on has returned, so the pending frame must be destroyed before run()
    // reports the deadline; otherwise it could still point at locals of a finished caller.
    EXPECT_TRUE(unwound.load());
    EXPECT_GE(std::chrono::steady_clock::now(), operation.deadline);
    // The future sleeps for 60 s, so staying under 30 s shows that run() did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
}

TEST_F(OperationTest, CancellingTheTokenFromAnotherThreadEndsAPendingFuture) {
    const Operation operation = Operation::with_budget(60s);
    std::atomic<bool> unwound{false};
    std::latch running(1);
    // Waits for the latch so that the cancellation meets a future that has started, not one
    // refused up front.
    std::thread canceller([&] {
        running.wait();
        operation.token.cancel();
    });
    const Result<int> result =
        rt.block_on(operation.run(value_after(60s, 1, nullptr, &unwound, &running)));
    canceller.join();
    EXPECT_EQ(result.error(), Error::Cancelled);
    EXPECT_TRUE(unwound.load());
}

awaitable<Result<int>> cancel_then_complete(const runtime::CancellationToken& token) {
    token.cancel();
    co_return 42;
}

// Cancellation differs from the deadline here: it beats even a value that is ready, so 42 is
// discarded.
TEST_F(OperationTest, ACancellationSeenWithACompleteFutureWins) {
    const Operation operation = Operation::with_budget(60s);
    EXPECT_EQ(rt.block_on(operation.run(cancel_then_complete(operation.token))).error(),
              Error::Cancelled);
}

TEST_F(OperationTest, CancellingAnAncestorEndsAnOperationOnAChildToken) {
    const runtime::CancellationToken parent;
    // The token is two levels below the parent, and the one in between is a temporary that is gone
    // after this statement. Cancelling the parent must still reach the grandchild.
    const Operation operation{std::make_shared<SystemClock>(), parent.child().child(),
                              runtime::saturating_add(std::chrono::steady_clock::now(), 60s)};
    std::latch running(1);
    std::thread canceller([&] {
        running.wait();
        parent.cancel();
    });
    const Result<int> result =
        rt.block_on(operation.run(value_after(60s, 1, nullptr, nullptr, &running)));
    canceller.join();
    EXPECT_EQ(result.error(), Error::Cancelled);
}

// Holds inner by reference, so the caller must keep that operation alive until the outer run has
// ended.
awaitable<Result<int>> nested(const Operation& inner, std::atomic<bool>* unwound) {
    co_return co_await inner.run(value_after(60s, 1, nullptr, unwound));
}

// The 50 ms outer deadline unwinds the whole chain down to the innermost frame, yet leaves the
// inner token uncancelled, so other work sharing that token would go on.
TEST_F(OperationTest, AnOuterDeadlineEndsANestedOperation) {
    const Operation outer = Operation::with_budget(50ms);
    const Operation inner = Operation::with_budget(60s);
    std::atomic<bool> unwound{false};
    EXPECT_EQ(rt.block_on(outer.run(nested(inner, &unwound))).error(), Error::DeadlineReached);
    EXPECT_TRUE(unwound.load());
    EXPECT_FALSE(inner.token.is_cancelled());
}

TEST_F(OperationTest, APauseEndsByCancellationOrDeadline) {
    const Operation expiring = Operation::with_budget(30ms);
    EXPECT_EQ(rt.block_on(expiring.run(runtime::sleep_for(60s))).error(), Error::DeadlineReached);

    const Operation cancelled = Operation::with_budget(60s);
    // A bare pause has no latch to signal, so a short sleep stands in. The outcome does not depend
    // on the timing: a cancellation that came first would also yield Cancelled.
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        cancelled.token.cancel();
    });
    EXPECT_EQ(rt.block_on(cancelled.run(runtime::sleep_for(60s))).error(), Error::Cancelled);
    canceller.join();

    const Operation ample = Operation::with_budget(60s);
    EXPECT_TRUE(rt.block_on(ample.run(runtime::sleep_for(1ms))));
}

awaitable<bool> plain_value() {
    co_return true;
}

TEST_F(OperationTest, RunsAFutureWhoseValueIsNotAResult) {
    const Operation operation = Operation::with_budget(60s);
    // run() wraps the plain bool in a Result; without value() this would test success and not the
    // bool itself.
    EXPECT_TRUE(rt.block_on(operation.run(plain_value())).value());
}

// Sums that would overflow stop at the end of the range: max - 1s plus 2s gives max, and min + 1s
// minus 2s gives min.
TEST(OperationDeadline, ArithmeticSaturates) {
    const Instant max = Instant::max();
    EXPECT_EQ(Operation::with_budget(std::chrono::steady_clock::duration::max()).deadline, max);
    EXPECT_EQ(runtime::saturating_add(max - 1s, 2s), max);
    EXPECT_EQ(runtime::saturating_add(Instant::min() + 1s, -2s), Instant::min());
    const Instant now = std::chrono::steady_clock::now();
    EXPECT_EQ(runtime::saturating_add(now, 3s), now + 3s);
}

// The limit is the smaller of the deadline and now + 10s. With now at max - 1s that sum saturates
// instead of wrapping, and a deadline already past is returned as it is, not raised to now.
TEST(OperationDeadline, AnExchangeEndsAtTheEarlierOfTheOperationAndTenSeconds) {
    const Instant now = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange_deadline(now + 3s, now), now + 3s);
    EXPECT_EQ(exchange_deadline(now + 10s, now), now + 10s);
    EXPECT_EQ(exchange_deadline(now + 11s, now), now + 10s);
    EXPECT_EQ(exchange_deadline(Instant::max(), now), now + 10s);
    EXPECT_EQ(exchange_deadline(Instant::max(), Instant::max() - 1s), Instant::max());
    EXPECT_EQ(exchange_deadline(now - 1s, now), now - 1s);
}

// Fractions are cut off, so 1,999,999 us gives 1999 ms. Times before the epoch become 0, as the
// unsigned result could not hold them.
TEST(SystemClock, CountsWholeMillisecondsSinceTheEpoch) {
    using std::chrono::system_clock;
    EXPECT_EQ(SystemClock::unix_ms(system_clock::time_point{}), 0u);
    EXPECT_EQ(SystemClock::unix_ms(system_clock::time_point{} + 1999999us), 1999u);
    EXPECT_EQ(SystemClock::unix_ms(system_clock::time_point{} - 1ms), 0u);
    EXPECT_EQ(SystemClock::unix_ms(system_clock::time_point{} - 1000h), 0u);
    // 2020-09-13T12:26:40Z, and the clock reads later than that.
    EXPECT_EQ(SystemClock::unix_ms(system_clock::time_point{} + 1600000000s), 1600000000000u);
    EXPECT_GT(SystemClock().now_ms(), 1600000000000u);
}

}  // namespace
}  // namespace vesk_client_core::transport

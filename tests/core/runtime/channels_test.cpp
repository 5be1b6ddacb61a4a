/*
 * Exercises the oneshot and watch channels on a real multi-threaded runtime. Receiving is awaited
 * through the fixture's within(), which bounds each wait with an operation, so the outer result
 * tells whether the budget ran out and the inner value tells what the channel said. Later supplies
 * the other side of a wait from a second thread, and its scope decides when that side has
 * finished. Short budgets of 30ms prove that nothing arrives; 60s budgets only keep a failure from
 * hanging.
 */
#include "core/runtime/channels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"

namespace vesk_client_core::runtime {
namespace {

using namespace std::chrono_literals;
using transport::Operation;

class ChannelTest : public ::testing::Test {
  protected:
    // Awaits the future under an operation of the given budget.
    template <class T>
    Result<T> within(std::chrono::milliseconds budget, awaitable<T> future) {
        // The budget starts here, before block_on, so time spent on scheduling counts against it
        // too.
        const Operation operation = Operation::with_budget(budget);
        return rt.block_on(operation.run(std::move(future)));
    }

    Runtime rt{RuntimeOptions{.workers = 4}};
};

// Runs fn on another thread after a pause, while the test waits.
class Later {
  public:
    template <class F>
    explicit Later(F fn)
        : thread_([fn = std::move(fn)]() mutable {
              // Gives the test thread time to enter its wait first; the expectations hold in
              // either order.
              std::this_thread::sleep_for(20ms);
              fn();
          }) {}
    // Joining here means fn has finished when the enclosing block ends, so it may capture locals
    // of the test by reference.
    ~Later() { thread_.join(); }

  private:
    std::thread thread_;
};

TEST_F(ChannelTest, OneshotDeliversOneValueSentBeforeOrDuringTheWait) {
    auto [early_tx, early_rx] = oneshot<std::string>();
    EXPECT_TRUE(early_tx.send("early"));
    // The first value is still unread, and a second send is refused instead of replacing it.
    EXPECT_FALSE(early_tx.send("twice"));
    EXPECT_EQ(within(60s, early_rx.recv()).value(), std::optional<std::string>("early"));
    // Once the value is taken, a further recv() ends at once with an empty optional and not with a
    // deadline error.
    EXPECT_EQ(within(60s, early_rx.recv()).value(), std::nullopt);

    auto [tx, rx] = oneshot<std::string>();
    {
        Later send([&tx = tx] { EXPECT_TRUE(tx.send("late")); });
        EXPECT_EQ(within(60s, rx.recv()).value(), std::optional<std::string>("late"));
    }
}

TEST_F(ChannelTest, OneshotClosesWhenEitherSideGoes) {
    auto [tx, rx] = oneshot<int>();
    {
        // The sender is moved into a local so that it is destroyed inside the call; mutable is
        // needed because a const capture could not be moved from.
        Later drop([sender = std::move(tx)]() mutable { auto gone = std::move(sender); });
        EXPECT_EQ(within(60s, rx.recv()).value(), std::nullopt);
    }

    auto [tx2, rx2] = oneshot<int>();
    EXPECT_FALSE(tx2.is_closed());
    { auto gone = std::move(rx2); }
    EXPECT_TRUE(tx2.is_closed());
    EXPECT_FALSE(tx2.send(1));
}

TEST_F(ChannelTest, AnAbandonedOneshotWaitConsumesNothing) {
    auto [tx, rx] = oneshot<int>();
    // The deadline destroys the pending recv(), but the receiver itself must stay open: the send
    // below succeeds and the next recv() gets 5.
    EXPECT_EQ(within(30ms, rx.recv()).error(), Error::DeadlineReached);
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(within(60s, rx.recv()).value(), std::optional<int>(5));
}

TEST_F(ChannelTest, WatchReceiversWakeOnChangesAndSeeTheLatestValue) {
    auto [tx, rx] = watch<int>(0);
    WatchReceiver<int> other = tx.subscribe();
    EXPECT_FALSE(rx.has_changed());
    // The initial value counts as seen, so waiting for a change runs into the deadline.
    EXPECT_EQ(within(30ms, rx.changed()).error(), Error::DeadlineReached);

    {
        Later send([&tx = tx] { tx.send(1); });
        EXPECT_TRUE(within(60s, rx.changed()).value());
        EXPECT_EQ(rx.borrow(), 1);
    }
    // Several changes before the receiver looks wake it once, with the last value.
    tx.send(2);
    tx.send(3);
    EXPECT_TRUE(within(60s, rx.changed()).value());
    EXPECT_EQ(rx.borrow_and_update(), 3);
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(within(30ms, rx.changed()).error(), Error::DeadlineReached);

    // Every receiver has its own view.
    EXPECT_TRUE(other.has_changed());
    EXPECT_TRUE(within(60s, other.changed()).value());
    // This receiver never looked at 1 or 2; one wake-up takes it straight to 3.
    EXPECT_EQ(other.borrow(), 3);

    // A new subscriber has seen the current value.
    WatchReceiver<int> late = tx.subscribe();
    EXPECT_FALSE(late.has_changed());
    EXPECT_EQ(late.borrow(), 3);
}

TEST_F(ChannelTest, WatchSendIfModifiedWakesOnlyOnAChange) {
    auto [tx, rx] = watch<int>(4);
    // The callback's return value decides whether receivers wake: with 4 stored, the comparison
    // gives false and nothing is announced.
    EXPECT_FALSE(tx.send_if_modified([](int& value) { return value == 5; }));
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(within(30ms, rx.changed()).error(), Error::DeadlineReached);
    EXPECT_TRUE(tx.send_if_modified([](int& value) {
        value = 5;
        return true;
    }));
    EXPECT_TRUE(within(60s, rx.changed()).value());
    EXPECT_EQ(rx.borrow(), 5);
}

TEST_F(ChannelTest, WatchClosesWhenTheLastSenderGoes) {
    auto [tx, rx] = watch<std::string>("initial");
    // A copied sender counts as a sender of its own, so moving tx away below does not close the
    // channel.
    std::optional<WatchSender<std::string>> second(tx);
    tx.send("last word");
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.is_closed());
    // The pending change is still reported before the close.
    EXPECT_TRUE(within(60s, rx.changed()).value());
    {
        Later drop([&second] { second.reset(); });
        // The changed() above already marked "last word" as seen, so this one waits until the last
        // sender goes and then reports false.
        EXPECT_FALSE(within(60s, rx.changed()).value());
    }
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(rx.borrow(), "last word");
}

TEST_F(ChannelTest, AWatchSenderKeepsItsValueWithoutReceivers) {
    auto [tx, rx] = watch<int>(1);
    { auto gone = std::move(rx); }
    tx.send(2);
    EXPECT_EQ(tx.borrow(), 2);
    // A subscriber that joins after every receiver has gone still starts from the stored 2.
    EXPECT_EQ(tx.subscribe().borrow(), 2);
}

}  // namespace
}  // namespace vesk_client_core::runtime

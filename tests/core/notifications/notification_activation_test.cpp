/*
 * Checks how a clicked notification waits until the client can open what it leads to. An id goes
 * in through queue, which tells the listener, and take turns the waiting id into a conversation or
 * home after checking the session against the store. The queue holds a single id: a later click
 * replaces an earlier one, and a successful take empties it. A refused id, a failed take or a
 * throwing listener leaves the waiting click in place. Tests may call listen before or after
 * queue, since a waiting click is announced to a new listener.
 */
#include "core/notifications/notification_activation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::notification_activation {
namespace {

using store::testing::Fails;
using store::testing::key;
using store::testing::RawDb;
using store::testing::Succeeds;
using store::testing::value_of;

class ActivationQueueTest : public store::testing::StoreTest {
  protected:
    // A notification row of a message from the peer.
    std::string notification_from(const std::string& peer, const std::string& message_id) {
        EXPECT_TRUE(Succeeds(db.receive(
            session, store::testing::received(peer, me, message_id, "hi", json::Value(1)),
            std::nullopt)));
        return RawDb(path).scalar("SELECT id FROM notifications WHERE message_id='" + message_id +
                                  "'");
    }

    std::optional<NotificationDestination> take() { return value_of(queue.take(db, session)); }

    // A queue of the test's own, so neither a click nor a listener carries over from one test to
    // the next.
    ActivationQueue queue;
    const std::string alice = key(2);
    const std::string bob = key(3);
};

TEST_F(ActivationQueueTest, OnlyShortBase64UrlIdsAreQueued) {
    const std::string id = notification_from(alice, "m1");
    ASSERT_EQ(id.size(), 43u);
    ASSERT_TRUE(Succeeds(queue.queue(id)));
    int calls = 0;
    ASSERT_TRUE(Succeeds(queue.listen([&calls] { ++calls; })));
    EXPECT_EQ(calls, 1);

    // One character over the limit, nothing at all, and three characters outside the base64url
    // alphabet; the equals sign is the padding that these ids do without.
    for (const std::string& refused : {std::string(129, 'a'), std::string(), std::string("a.b"),
                                       std::string("a=b"), std::string("a b")}) {
        EXPECT_TRUE(Fails(queue.queue(refused), Error::InvalidEncoding)) << refused;
    }
    // Nothing changed: the first id still waits, the listener was not called.
    EXPECT_EQ(calls, 1);
    // Exactly at the limit and made of a character the alphabet allows. The listener has been
    // called once by listen and is now called for each of these two clicks, which makes 3.
    EXPECT_TRUE(Succeeds(queue.queue(std::string(128, '-'))));
    EXPECT_TRUE(Succeeds(queue.queue(id)));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(take(), NotificationDestination::conversation(alice));
}

TEST_F(ActivationQueueTest, TheLatestClickWinsAndIsTakenOnce) {
    const std::string from_alice = notification_from(alice, "m1");
    const std::string from_bob = notification_from(bob, "m2");
    // With no click waiting, take succeeds with no destination, which is different from being led
    // home.
    EXPECT_EQ(take(), std::nullopt);
    ASSERT_TRUE(Succeeds(queue.queue(from_alice)));
    ASSERT_TRUE(Succeeds(queue.queue(from_bob)));
    EXPECT_EQ(take(), NotificationDestination::conversation(bob));
    EXPECT_EQ(take(), std::nullopt);
}

TEST_F(ActivationQueueTest, AClickWithoutItsConversationLeadsHome) {
    const std::string id = notification_from(alice, "m1");
    ASSERT_TRUE(Succeeds(db.delete_conversation(session, alice)));
    // Two ways to lose the target: a stored notification whose conversation was deleted, and a
    // well-formed id the store never had. Both clicks are used up by the first take.
    for (const std::string& clicked : {id, std::string("not-a-stored-notification")}) {
        ASSERT_TRUE(Succeeds(queue.queue(clicked)));
        EXPECT_EQ(take(), NotificationDestination::home());
        EXPECT_EQ(take(), std::nullopt);
    }
}

TEST_F(ActivationQueueTest, AnOutdatedSessionFailsAndKeepsTheClick) {
    // The identity is right and only the generation is one ahead, which is enough for the session
    // to count as changed.
    const store::Session outdated{session.identity, session.generation + 1};
    // Even with nothing waiting.
    EXPECT_TRUE(Fails(queue.take(db, outdated), Error::IdentityChanged));

    const std::string id = notification_from(alice, "m1");
    ASSERT_TRUE(Succeeds(queue.queue(id)));
    EXPECT_TRUE(Fails(queue.take(db, outdated), Error::IdentityChanged));
    // A store failure after the session check keeps it too.
    RawDb(path).exec("ALTER TABLE conversations RENAME TO hidden");
    // With its table renamed the store cannot look up the conversation. Once the name is restored,
    // the same click can still be taken.
    EXPECT_TRUE(Fails(queue.take(db, session), Error::StorageFailed));
    RawDb(path).exec("ALTER TABLE hidden RENAME TO conversations");
    EXPECT_EQ(take(), NotificationDestination::conversation(alice));
}

TEST_F(ActivationQueueTest, AClickBeforeTheListenerIsAnnouncedOnceItListens) {
    const std::string id = notification_from(alice, "m1");
    ASSERT_TRUE(Succeeds(queue.queue(id)));
    int first = 0;
    ASSERT_TRUE(Succeeds(queue.listen([&first] { ++first; })));
    EXPECT_EQ(first, 1);

    // A later click reaches the listener that is registered then.
    int second = 0;
    // Empties the queue first. Otherwise the next listen would announce the old click and second
    // would start at 1.
    ASSERT_TRUE(take().has_value());
    ASSERT_TRUE(Succeeds(queue.listen([&second] { ++second; })));
    EXPECT_EQ(second, 0);
    ASSERT_TRUE(Succeeds(queue.queue(id)));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(ActivationQueueTest, TheListenerMayTakeTheClickItIsToldAbout) {
    const std::string id = notification_from(alice, "m1");
    std::optional<NotificationDestination> taken;
    // The listener calls back into the queue while queue is still running. This works only if no
    // lock that take needs is held during the call; otherwise the thread would block on itself.
    ASSERT_TRUE(Succeeds(queue.listen([&] { taken = value_of(queue.take(db, session)); })));
    ASSERT_TRUE(Succeeds(queue.queue(id)));
    EXPECT_EQ(taken, NotificationDestination::conversation(alice));
    EXPECT_EQ(take(), std::nullopt);
}

TEST_F(ActivationQueueTest, AThrowingListenerReachesTheCallerAndTheClickStays) {
    const std::string id = notification_from(alice, "m1");
    ASSERT_TRUE(Succeeds(queue.listen([] { throw std::runtime_error("listener"); })));
    // The exception passes through queue to its caller. The id must already be stored when the
    // listener is called, or the take below would find nothing.
    EXPECT_THROW((void)queue.queue(id), std::runtime_error);
    EXPECT_EQ(take(), NotificationDestination::conversation(alice));
}

TEST_F(ActivationQueueTest, ClicksAndTakesFromManyThreads) {
    const std::string id = notification_from(alice, "m1");
    std::atomic<int> announced{0};
    std::atomic<int> destinations{0};
    ASSERT_TRUE(Succeeds(queue.listen([&] { ++announced; })));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Four threads with 25 clicks each make the 100 announcements expected at the end, as
            // a click is announced even when it replaces one still waiting.
            for (int i = 0; i < 25; ++i) {
                EXPECT_TRUE(Succeeds(queue.queue(id)));
                const auto taken = queue.take(db, session);
                EXPECT_TRUE(Succeeds(taken));
                // Two questions in one: did take succeed, and did it find a click. Finding none is
                // normal here, because another thread may have taken it in between.
                if (taken && *taken) {
                    ++destinations;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(announced.load(), 100);
    // Every take after a click of its own thread finds at least that click
    // unless another thread took it first; none is taken twice.
    EXPECT_GE(destinations.load(), 1);
    EXPECT_LE(destinations.load(), 100);
    // Within each thread a take follows every click, so once the threads are joined the last click
    // has been taken by someone.
    EXPECT_EQ(take(), std::nullopt);
}

}  // namespace
}  // namespace vesk_client_core::notification_activation

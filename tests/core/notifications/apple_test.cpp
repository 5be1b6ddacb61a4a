/*
 * Drives AppleNotifications against a real store and a scripted platform layer. Most tests put
 * messages or receipts in the store, set the answer the platform is to give, run one adapter call
 * to its end, and then compare three things: the calls the platform recorded, the receipts left in
 * the store, and the error returned. Hooks that run inside a platform call change the store or
 * cancel the operation midway. Withdrawals and clean-ups stop at the first refusal, and a receipt
 * goes only once the platform has accepted the removal.
 */
#include "core/notifications/apple.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/crypto/notification.hpp"
#include "tests/support/notification_fixture.hpp"

namespace vesk_client_core::notifications::apple {
namespace {

using store::notification_receipts::NotificationReceipt;
using store::testing::Fails;
using store::testing::key;
using store::testing::RawDb;
using store::testing::Succeeds;
using store::testing::value_of;
using testing::PlatformFunction;

// The adapter member is built from the session the fixture starts with. A test that switches
// identity has to make its own adapter from the new session.
class AppleNotificationsTest : public testing::NotificationTest {
  protected:
    // The name given here is the title the payload test expects.
    void SetUp() override { add_contact(peer, "Alice"); }

    // Takes the notification from the store as a pass with permission would, ready to be
    // submitted.
    Notification prepared(const std::string& id) {
        auto notification =
            value_of(db.prepare_notification(session, id, std::nullopt, Permission::Granted));
        // ASSERT_TRUE cannot be used in a function that returns a value, so an empty answer is
        // recorded as a failure and a default notification lets the test run on.
        EXPECT_TRUE(notification.has_value());
        return notification.value_or(Notification{});
    }

    // The receipt a submission is expected to leave for this id, so that tests can compare whole
    // receipts and not just their presence.
    NotificationReceipt ours(const std::string& id) {
        return NotificationReceipt{id, std::string(receipt_service), 0};
    }

    // Counts the rows of all services, not only the adapter's own.
    std::int64_t receipt_count() { return RawDb(path).count("notification_receipts"); }

    const std::string peer = key(2);
    AppleNotifications system{db, session};
};

// Checks both ways of reading the permission, the static one and the one through the interface,
// against the same platform codes.
TEST_F(AppleNotificationsTest, OnlyTheCodesZeroToTwoArePermissions) {
    struct Case {
        std::int32_t code;
        std::optional<Permission> permission;
    };
    // 3 and -1 lie just outside the known range on either side.
    for (const Case& c :
         {Case{0, Permission::NotRequested}, Case{1, Permission::Granted},
          Case{2, Permission::Denied}, Case{3, std::nullopt}, Case{-1, std::nullopt}}) {
        platform.set_permission(c.code);
        for (const Result<Permission>& read :
             {run(AppleNotifications::permission_status()), run(system.permission())}) {
            if (c.permission) {
                ASSERT_TRUE(Succeeds(read)) << c.code;
                EXPECT_EQ(*read, *c.permission) << c.code;
            } else {
                // An unknown code is an error; reading it as NotRequested or Denied would make a
                // pass suppress notifications for good.
                EXPECT_TRUE(Fails(read, Error::NotificationServiceUnavailable)) << c.code;
            }
        }
    }
    // On the blocking pool, never on the calling thread.
    for (const testing::PlatformCall& call : platform.calls()) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
}

TEST_F(AppleNotificationsTest, ASubmissionSavesItsReceiptAndHandsOverThePayload) {
    // The quotes and the line break are there to be escaped in the JSON payload.
    const std::string id = receive_from(peer, "Salut \"toi\"\n");
    const Notification notification = prepared(id);
    ASSERT_TRUE(Succeeds(run(system.submit(notification))));

    // The whole string is compared, so the order of the keys counts as well as their values.
    EXPECT_EQ(platform.arguments(PlatformFunction::Submit),
              std::vector<std::string>{"{\"id\":\"" + id + "\",\"group\":\"" +
                                       conversation_group(me, peer) +
                                       "\",\"title\":\"Alice\",\"body\":\"Salut \\\"toi\\\"\\n\","
                                       "\"generation\":1}"});
    EXPECT_EQ(receipt(id), ours(id));
    // The store still allows the notification after the platform call, so nothing is taken back.
    EXPECT_EQ(platform.count(PlatformFunction::Remove), 0u);
}

TEST_F(AppleNotificationsTest, ASubmissionFollowsWhatTheStoreAllowsBeforeAndAfter) {
    // The defaults describe a submission that goes through: one platform call, no removal, receipt
    // kept. Each case names only what differs.
    struct Case {
        const char* name = "";
        bool read_before = false;
        std::int32_t status = 0;
        // Run while the platform layer adds the notification.
        bool read_meanwhile = false;
        bool switch_identity_meanwhile = false;
        std::int32_t remove_status = 0;
        std::optional<Error> failure{};
        std::size_t platform_submits = 1;
        std::size_t removals = 0;
        bool receipt_kept = true;
    };
    // A status of -1 is a failure only while the notification is still wanted: "refused while
    // allowed" fails, while "read meanwhile" succeeds because the notification had to go anyway.
    // In the last case the refused removal decides the error instead of IdentityChanged, and the
    // receipt stays as the record of what may still be shown.
    const Case cases[] = {
        {.name = "no longer allowed", .read_before = true, .platform_submits = 0},
        {.name = "refused while allowed",
         .status = -1,
         .failure = Error::NotificationServiceUnavailable},
        {.name = "read meanwhile",
         .status = -1,
         .read_meanwhile = true,
         .removals = 1,
         .receipt_kept = false},
        {.name = "identity switched meanwhile",
         .switch_identity_meanwhile = true,
         .failure = Error::IdentityChanged,
         .removals = 1,
         .receipt_kept = false},
        {.name = "identity switched and the removal refused",
         .switch_identity_meanwhile = true,
         .remove_status = -1,
         .failure = Error::NotificationServiceUnavailable,
         .removals = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.reset();
        const std::string id = receive_from(peer, "words");
        const Notification notification = prepared(id);
        if (c.read_before) {
            ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
        }
        platform.set_submit_status(c.status);
        platform.set_remove_status(c.remove_status);
        const store::Session now = value_of(db.session()).value_or(session);
        // A change made in this hook falls after the store has allowed the submission and before
        // the adapter looks at the store again.
        platform.on_submit([&](std::string_view) {
            if (c.read_meanwhile) {
                EXPECT_TRUE(Succeeds(db.mark_read(now, peer)));
            }
            if (c.switch_identity_meanwhile) {
                // Both switching cases use key(7), so the second one replaces an identity with the
                // same key. It must still count as a switch, since one removal is expected.
                EXPECT_TRUE(Succeeds(db.replace_identity(now, key(7))));
            }
        });
        // Made anew for each case, because the fixture's adapter still holds the session from
        // before the first switch.
        AppleNotifications current(db, now);
        const Result<void> submitted = run(current.submit(notification));
        if (c.failure) {
            EXPECT_TRUE(Fails(submitted, *c.failure));
        } else {
            EXPECT_TRUE(Succeeds(submitted));
        }
        EXPECT_EQ(platform.count(PlatformFunction::Submit), c.platform_submits);
        // The vector holds the id as many times as removals are expected: none gives an empty
        // list, one gives {id}.
        EXPECT_EQ(platform.arguments(PlatformFunction::Remove),
                  std::vector<std::string>(c.removals, id));
        EXPECT_EQ(receipt(id).has_value(), c.receipt_kept);
        if (c.switch_identity_meanwhile) {
            // Back to an identity the next case can use.
            session = value_of(db.session()).value_or(session);
            // The helpers work with this identity, so it has to follow the session, and the
            // contact is added again under it.
            me = session.identity;
            add_contact(peer, "Alice");
        }
    }
}

// The second notification is submitted twice: three submissions leave two receipts, since a
// repeated id replaces its receipt instead of adding one.
TEST_F(AppleNotificationsTest, EveryNotificationKeepsOneReceiptOfItsOwn) {
    const std::string first = receive_from(peer, "one");
    const std::string second = receive_from(peer, "two");
    ASSERT_TRUE(Succeeds(run(system.submit(prepared(first)))));
    ASSERT_TRUE(Succeeds(run(system.submit(prepared(second)))));
    ASSERT_TRUE(Succeeds(run(system.submit(prepared(second)))));
    EXPECT_EQ(receipt(first), ours(first));
    EXPECT_EQ(receipt(second), ours(second));
    EXPECT_EQ(receipt_count(), 2);
}

TEST_F(AppleNotificationsTest, ARemovalForgetsTheReceiptOnlyWhenThePlatformAccepted) {
    const std::string id = receive_from(peer, "one");
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, ours(id))));

    platform.set_remove_status(-1);
    EXPECT_TRUE(Fails(run(system.remove(id)), Error::NotificationServiceUnavailable));
    // The receipt outlives a refused removal, so that a later attempt can still find the
    // notification.
    EXPECT_EQ(receipt(id), ours(id));

    platform.set_remove_status(0);
    EXPECT_TRUE(Succeeds(run(system.remove(id))));
    EXPECT_FALSE(receipt(id).has_value());
    // Without a receipt the platform layer is still asked.
    EXPECT_TRUE(Succeeds(run(system.remove("never-shown"))));
    // The refused attempt is listed too, which is why the id appears twice.
    EXPECT_EQ(platform.arguments(PlatformFunction::Remove),
              (std::vector<std::string>{id, id, "never-shown"}));
}

// A receipt is retired when its notification is suppressed or has no row at all. Of the four saved
// here, that holds for two of the adapter's own; the third is still shown and the fourth belongs
// to another service.
TEST_F(AppleNotificationsTest, TheCleanUpWithdrawsOnlyItsOwnRetiredReceipts) {
    const std::string suppressed = receive_from(peer, "read");
    const std::string shown = receive_from(peer, "shown");
    RawDb(path).exec("UPDATE notifications SET state='suppressed' WHERE id='" + suppressed + "'");
    const NotificationReceipt other{"elsewhere", "another-service", 0};
    for (const NotificationReceipt& r : {ours(suppressed), ours(shown), ours("row-gone"), other}) {
        ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, r)));
    }

    const auto operation = transport::Operation::with_budget(std::chrono::seconds(60));
    platform.set_remove_status(-1);
    EXPECT_TRUE(Fails(run(AppleNotifications::cleanup_retired(db, operation)),
                      Error::NotificationServiceUnavailable));
    // The clean-up ends at the first refusal: one call for two retired receipts, and all four
    // receipts remain.
    EXPECT_EQ(platform.count(PlatformFunction::Remove), 1u);
    EXPECT_EQ(receipt_count(), 4);

    platform.reset();
    ASSERT_TRUE(Succeeds(run(AppleNotifications::cleanup_retired(db, operation))));
    std::vector<std::string> removed = platform.arguments(PlatformFunction::Remove);
    // Both lists are sorted because the order of the clean-up is not part of what is tested.
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{suppressed, "row-gone"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(receipt(shown), ours(shown));
    // This id has no notification row either; only its service name keeps it from being withdrawn.
    EXPECT_EQ(receipt("elsewhere"), other);
    EXPECT_EQ(receipt_count(), 2);
}

TEST_F(AppleNotificationsTest, TheCleanUpStopsWithItsOperation) {
    // None of these ids has a notification row, so all four receipts are retired.
    for (const char* id : {"1", "2", "3", "4"}) {
        ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, ours(id))));
    }
    const auto operation = transport::Operation::with_budget(std::chrono::seconds(60));
    // The hook cancels during the first removal but still accepts it, so that receipt is forgotten
    // and three of four remain.
    platform.on_remove([&](std::string_view) {
        operation.token.cancel();
        return 0;
    });
    EXPECT_TRUE(Fails(run(AppleNotifications::cleanup_retired(db, operation)), Error::Cancelled));
    // Wait for the detached task to end: it withdrew the first receipt only.
    runtime.blocking_pool().shutdown();
    EXPECT_EQ(platform.count(PlatformFunction::Remove), 1u);
    EXPECT_EQ(receipt_count(), 3);

    const auto expired = transport::Operation::with_budget(std::chrono::seconds(0));
    EXPECT_TRUE(
        Fails(run(AppleNotifications::cleanup_retired(db, expired)), Error::DeadlineReached));
    // Still the one call from before: a budget of zero ends the clean-up before it reaches the
    // platform.
    EXPECT_EQ(platform.count(PlatformFunction::Remove), 1u);
}

// The adapter's withdrawal and the interface's own one-by-one way answer alike.
TEST_F(AppleNotificationsTest, AWithdrawalRemovesEveryIdInOrderUntilTheFirstFailure) {
    // The interface's default is called by its qualified name.
    const auto withdraw = [this](bool one_by_one, std::vector<std::string> ids,
                                 const transport::Operation& operation) {
        return one_by_one ? run(system.NotificationSystem::withdraw(std::move(ids), operation))
                          : run(system.withdraw(std::move(ids), operation));
    };
    for (const bool one_by_one : {false, true}) {
        platform.reset();
        for (const char* id : {"a", "b", "c"}) {
            ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, ours(id))));
        }
        const auto operation = transport::Operation::with_budget(std::chrono::seconds(60));
        ASSERT_TRUE(Succeeds(withdraw(one_by_one, {"a", "b", "c"}, operation)));
        EXPECT_EQ(platform.arguments(PlatformFunction::Remove),
                  (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(receipt_count(), 0);

        platform.reset();
        // Refusing "y" must leave "z" unasked. These ids have no receipts, which a removal does
        // not need.
        platform.on_remove([](std::string_view id) { return id == "y" ? -1 : 0; });
        EXPECT_TRUE(Fails(withdraw(one_by_one, {"x", "y", "z"}, operation),
                          Error::NotificationServiceUnavailable));
        EXPECT_EQ(platform.arguments(PlatformFunction::Remove),
                  (std::vector<std::string>{"x", "y"}));
    }
}

// The cancellation comes during the second of four removals. That call is finished, and "3" and
// "4" are never asked for.
TEST_F(AppleNotificationsTest, AWithdrawalRunsAsOneBlockingTaskAndStopsWithItsOperation) {
    const auto operation = transport::Operation::with_budget(std::chrono::seconds(60));
    platform.on_remove([&](std::string_view id) {
        if (id == "2") {
            operation.token.cancel();
        }
        return 0;
    });
    EXPECT_TRUE(Fails(run(system.withdraw({"1", "2", "3", "4"}, operation)), Error::Cancelled));
    // Wait for the detached task to end.
    runtime.blocking_pool().shutdown();
    const std::vector<testing::PlatformCall> calls = platform.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Tasks queued one per id could land on different pool threads; a single task keeps both calls
    // on one.
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

// Status 0 and 1 both count as success, for a started action and for one already under way; other
// codes are failures.
TEST_F(AppleNotificationsTest, APermissionActionIsStartedOrAlreadyUnderWay) {
    struct Case {
        std::int32_t status;
        bool succeeds;
    };
    for (const bool settings : {false, true}) {
        for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{-1, false}}) {
            platform.reset();
            platform.set_permission_action(c.status);
            // Called directly, without run: it returns its result at once instead of being
            // awaited.
            const Result<void> done = AppleNotifications::permission_action(settings);
            EXPECT_EQ(done.has_value(), c.succeeds) << c.status;
            if (!done) {
                EXPECT_EQ(done.error(), Error::NotificationServiceUnavailable);
            }
            EXPECT_EQ(platform.arguments(PlatformFunction::PermissionAction),
                      std::vector<std::string>{settings ? "true" : "false"});
        }
    }
    AppleNotifications::install();
    EXPECT_EQ(platform.count(PlatformFunction::Install), 1u);
}

}  // namespace
}  // namespace vesk_client_core::notifications::apple

/*
 * Runs whole notification passes and checks what reaches the platform, which state each row ends
 * in, and what is journaled. Most tests go through AppleNotifications::dispatch, some through
 * run_pass, the host's entry, and the last one uses NotificationDispatcher directly with a
 * scripted system. Together they fix the order of a pass: the badge refresh comes before the wait
 * for the notification lock, withdrawals come before the permission is read, and pending rows are
 * submitted last, oldest first. The first failure ends a pass, and rows not yet handled stay
 * pending for the next one.
 */
#include "core/notifications/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/notifications/apple.hpp"
#include "core/notifications/pass.hpp"
#include "core/reception/run_lock.hpp"
#include "core/store/keeper.hpp"
#include "tests/support/notification_fixture.hpp"

namespace vesk_client_core::notifications::dispatcher {
namespace {

using apple::AppleNotifications;
using diagnostics::AppState;
using diagnostics::Diagnostic;
using scheduling::SyncTrigger;
using store::testing::Fails;
using store::testing::key;
using store::testing::RawDb;
using store::testing::Succeeds;
using store::testing::value_of;
using testing::PlatformFunction;

// A pass under its own 10-second operation, its result handed over.
runtime::awaitable<void> pass_into(store::Database db, std::optional<store::Session> session,
                                   std::shared_ptr<const reception::Visibility> visibility,
                                   std::shared_ptr<std::promise<Result<void>>> done) {
    const auto operation = transport::Operation::with_budget(std::chrono::seconds(10));
    // The parameters are taken by value, so the coroutine keeps its own copies while it runs on
    // after the loop that spawned it has moved on.
    Result<void> result = co_await AppleNotifications::dispatch(
        std::move(db), std::move(session), std::move(visibility), operation, std::nullopt);
    // Makes the future ready that the test thread waits on.
    done->set_value(std::move(result));
}

// Two contacts give two conversations, so that a test can change one while the other has to stay
// as it is.
class NotificationPass : public testing::NotificationTest {
  protected:
    void SetUp() override {
        add_contact(alice, "Alice");
        add_contact(bob, "Bob");
    }

    // One pass through the adapter's outer steps, as the host's task runs it.
    Result<void> pass(std::optional<DiagnosticSource> source = std::nullopt,
                      std::chrono::milliseconds budget = std::chrono::seconds(10),
                      std::shared_ptr<const transport::Clock> clock = nullptr) {
        transport::Operation operation = transport::Operation::with_budget(budget);
        if (clock) {
            // Only the journal test passes a clock, to get time stamps it can predict.
            operation.clock = std::move(clock);
        }
        // Read again for each pass, so that a pass starts from the session the store has now and
        // not from the fixture's copy.
        const std::optional<store::Session> current = value_of(db.session());
        return run(AppleNotifications::dispatch(db, current, visibility, operation, source));
    }

    // The ids handed to the platform layer, in order.
    std::vector<std::string> submitted() {
        // The platform layer gets JSON payloads, so the ids are parsed out of them. Submissions it
        // refused are listed as well.
        std::vector<std::string> ids;
        for (const std::string& payload : platform.arguments(PlatformFunction::Submit)) {
            ids.push_back(json::parse(payload)->as_object().find("id")->as_string());
        }
        return ids;
    }

    std::vector<std::string> removed() { return platform.arguments(PlatformFunction::Remove); }

    // The default time lies after the stamps of the stepping clock, which start at 5000. Entries
    // made on the system clock need the real time instead.
    std::vector<Diagnostic> journal(std::uint64_t now = 10'000) {
        return value_of(db.diagnostics(session, now));
    }

    const std::string alice = key(2);
    const std::string bob = key(3);
};

// What is on screen is looked up for each notification, not once per pass. Alice's first message
// is suppressed while her conversation shows; adding Bob's first one switches the screen to Bob,
// so Alice's second is submitted and Bob's second suppressed.
TEST_F(NotificationPass, TheConversationOnScreenIsSuppressedAndWithdrawn) {
    const std::string from_alice = receive_from(alice, "one");
    const std::string from_bob = receive_from(bob, "two");
    const std::string later_from_alice = receive_from(alice, "three");
    const std::string later_from_bob = receive_from(bob, "four");
    visibility->show(alice);
    // Bob's conversation opens (and Alice's closes) while his first
    // notification is being added: the remaining ones see it.
    platform.on_submit([&](std::string_view) { visibility->show(bob); });

    ASSERT_TRUE(Succeeds(pass()));
    EXPECT_EQ(submitted(), (std::vector<std::string>{from_bob, later_from_alice}));
    EXPECT_EQ(removed(), (std::vector<std::string>{from_alice, later_from_bob}));
    EXPECT_EQ(state(from_alice), "suppressed");
    EXPECT_EQ(state(from_bob), "submitted");
    EXPECT_EQ(state(later_from_alice), "submitted");
    EXPECT_EQ(state(later_from_bob), "suppressed");
    EXPECT_EQ(platform.count(PlatformFunction::BadgeRefresh), 1u);
}

TEST_F(NotificationPass, ANotificationIsSubmittedOnceOverTwoPasses) {
    const std::vector<std::string> ids{receive_from(alice, "one"), receive_from(bob, "two")};
    ASSERT_TRUE(Succeeds(pass()));
    ASSERT_TRUE(Succeeds(pass()));
    EXPECT_EQ(submitted(), ids);
    EXPECT_EQ(removed(), std::vector<std::string>{});
    for (const std::string& id : ids) {
        EXPECT_EQ(state(id), "submitted");
        EXPECT_TRUE(receipt(id).has_value());
    }
    // The badge is refreshed in each pass, even in the second one, which had nothing to submit.
    EXPECT_EQ(platform.count(PlatformFunction::BadgeRefresh), 2u);
    // No source, no journal.
    EXPECT_TRUE(journal().empty());
}

TEST_F(NotificationPass, AReadNotificationIsWithdrawnInEveryLaterPass) {
    const std::string id = receive_from(alice, "one");
    ASSERT_TRUE(Succeeds(pass()));
    ASSERT_TRUE(Succeeds(db.mark_read(session, alice)));

    ASSERT_TRUE(Succeeds(pass()));
    // The clean-up of its retired receipt, then the withdrawal of the
    // suppressed row.
    EXPECT_EQ(removed(), (std::vector<std::string>{id, id}));
    // With the receipt gone, the next pass has only the suppressed row left as a reason to
    // withdraw, so it adds one removal where this one made two.
    EXPECT_FALSE(receipt(id).has_value());

    // Withdrawn again: a notification the service added late goes too.
    ASSERT_TRUE(Succeeds(pass()));
    EXPECT_EQ(removed(), (std::vector<std::string>{id, id, id}));
    EXPECT_EQ(submitted(), std::vector<std::string>{id});
}

TEST_F(NotificationPass, APassHandlesTheHundredOldestPendingNotifications) {
    const std::vector<std::string> ids = insert_rows(alice, 150, "pending");
    ASSERT_TRUE(Succeeds(pass()));
    // Of 150 rows the first pass takes indexes 0 to 99; index 100 is the first one left pending.
    EXPECT_EQ(submitted(), std::vector<std::string>(ids.begin(), ids.begin() + 100));
    EXPECT_EQ(state(ids[99]), "submitted");
    EXPECT_EQ(state(ids[100]), "pending");

    ASSERT_TRUE(Succeeds(pass()));
    // The log was not reset, so it now holds the first hundred followed by the remaining fifty,
    // each once and in order.
    EXPECT_EQ(submitted(), ids);
}

TEST_F(NotificationPass, WithoutPermissionEveryPendingNotificationIsSuppressed) {
    // The codes for NotRequested and Denied.
    for (const std::int32_t code : {0, 2}) {
        platform.reset();
        const std::vector<std::string> ids{receive_from(alice, "one"), receive_from(bob, "two")};
        platform.set_permission(code);
        ASSERT_TRUE(Succeeds(pass())) << code;
        EXPECT_EQ(submitted(), std::vector<std::string>{}) << code;
        // Each is withdrawn as it is suppressed.
        EXPECT_EQ(removed(), ids) << code;
        EXPECT_EQ(state(ids[0]), "suppressed");
        EXPECT_EQ(state(ids[1]), "suppressed");
        // Suppressed rows are withdrawn again in later passes. Left in place, these would show up
        // among the removals of the next round.
        RawDb(path).exec("DELETE FROM notifications");
    }

    platform.reset();
    // A permission that cannot be read is not taken as a refusal: the pass fails and the row stays
    // pending, where a refusal would have suppressed it.
    platform.set_permission(-1);
    const std::string id = receive_from(alice, "three");
    EXPECT_TRUE(Fails(pass(), Error::NotificationServiceUnavailable));
    EXPECT_EQ(state(id), "pending");
}

TEST_F(NotificationPass, AFailedSubmissionStaysPendingForTheNextPass) {
    const std::string first = receive_from(alice, "one");
    const std::string second = receive_from(bob, "two");
    platform.set_submit_status(-1);
    EXPECT_TRUE(Fails(pass(), Error::NotificationServiceUnavailable));
    // The pass ends at the first refusal, so the second notification is not tried.
    EXPECT_EQ(submitted(), std::vector<std::string>{first});
    EXPECT_EQ(state(first), "pending");
    // The receipt of the refused submission is kept, in case the platform shows the notification
    // after all.
    EXPECT_TRUE(receipt(first).has_value());

    platform.set_submit_status(0);
    ASSERT_TRUE(Succeeds(pass()));
    // The log covers both passes: the refused attempt, its repetition, then the second
    // notification for the first time.
    EXPECT_EQ(submitted(), (std::vector<std::string>{first, first, second}));
    EXPECT_EQ(state(first), "submitted");
}

TEST_F(NotificationPass, AFailedWithdrawalEndsThePassBeforeThePermission) {
    const std::string read = receive_from(alice, "one");
    ASSERT_TRUE(Succeeds(db.mark_read(session, alice)));
    const std::string pending = receive_from(bob, "two");
    platform.set_remove_status(-1);
    EXPECT_TRUE(Fails(pass(), Error::NotificationServiceUnavailable));
    EXPECT_EQ(removed(), std::vector<std::string>{read});
    // The refused withdrawal ends the pass before the permission is read, so Bob's notification is
    // neither submitted nor suppressed.
    EXPECT_EQ(platform.count(PlatformFunction::Permission), 0u);
    EXPECT_EQ(state(pending), "pending");
}

// The switch happens while the first notification is being added. That one is taken back together
// with its receipt, and the second must not be submitted for an identity that is no longer
// current.
TEST_F(NotificationPass, AnIdentitySwitchDuringASubmissionEndsThePass) {
    const std::string first = receive_from(alice, "one");
    const std::string second = receive_from(bob, "two");
    platform.on_submit(
        [&](std::string_view) { EXPECT_TRUE(Succeeds(db.replace_identity(session, key(9)))); });
    EXPECT_TRUE(Fails(pass(), Error::IdentityChanged));
    EXPECT_EQ(submitted(), std::vector<std::string>{first});
    EXPECT_EQ(removed(), std::vector<std::string>{first});
    EXPECT_FALSE(receipt(first).has_value());
    // Not "pending": no later pass can pick this notification up under the new identity.
    EXPECT_EQ(state(second), "gone");
}

TEST_F(NotificationPass, JournalEntriesComeOnlyFromPassesWithASource) {
    receive_from(alice, "one");
    receive_from(bob, "two");
    const DiagnosticSource source{SyncTrigger::DesktopBackground, AppState::Background};
    ASSERT_TRUE(Succeeds(
        pass(source, std::chrono::seconds(10), std::make_shared<testing::SteppingClock>(5000, 7))));
    const std::vector<Diagnostic> entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    // Newest first; each submission reads the clock before and after.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The journal is newest first, so this index walks it from the oldest entry: with two
        // entries, i = 0 reads index 1.
        const Diagnostic& entry = entries[entries.size() - 1 - i];
        // The clock moves 7 per reading and each submission reads it twice, so the entries run
        // from 5000 to 5007 and from 5014 to 5021.
        const std::uint64_t start = 5000 + 14 * i;
        EXPECT_EQ(entry.kind, diagnostics::DiagnosticKind::NotificationAccepted);
        EXPECT_EQ(entry.trigger, SyncTrigger::DesktopBackground);
        EXPECT_EQ(entry.app_state, AppState::Background);
        EXPECT_EQ(entry.requested_at, start);
        EXPECT_EQ(entry.started_at, start);
        EXPECT_EQ(entry.finished_at, start + 7);
        // Only an upper bound is checked, so the duration is not tied to the steps of the clock.
        EXPECT_LT(entry.duration_ms, 60'000u);
        EXPECT_EQ(entry.outcome, diagnostics::Outcome::Completed);
        EXPECT_EQ(entry.counters, diagnostics::Counters{});
    }

    // The host's entry, on the system clock: a source gives one entry per
    // submission, none without.
    RawDb(path).exec("DELETE FROM diagnostics");
    receive_from(alice, "three");
    ASSERT_TRUE(Succeeds(run(run_pass(db, visibility, std::nullopt))));
    EXPECT_TRUE(journal(transport::SystemClock().now_ms()).empty());
    receive_from(alice, "four");
    const std::uint64_t before = transport::SystemClock().now_ms();
    const DiagnosticSource manual{SyncTrigger::Manual, AppState::Foreground};
    ASSERT_TRUE(Succeeds(run(run_pass(db, visibility, manual))));
    const std::vector<Diagnostic> recorded = journal(transport::SystemClock().now_ms());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].trigger, SyncTrigger::Manual);
    EXPECT_EQ(recorded[0].app_state, AppState::Foreground);
    // On the system clock the exact stamps are unknown, so only their order is checked.
    EXPECT_GE(recorded[0].started_at, before);
    EXPECT_GE(recorded[0].finished_at, recorded[0].started_at);
    // All four submissions reached the platform, including "three", which left no journal entry.
    EXPECT_EQ(submitted().size(), 4u);
}

// A store without identity has no notifications to submit, but a receipt can remain from before
// and its notification still has to go.
TEST_F(NotificationPass, WithoutIdentityAPassOnlyRefreshesAndCleansUp) {
    store::testing::TempDir empty_dir;
    const std::string empty_path = empty_dir.file("vesk-client.db");
    const store::Database empty = store::testing::open_store(empty_path);
    // Written with SQL because saving a receipt through the store takes a session, which this
    // store does not have. It has no notification row, so it counts as retired.
    RawDb(empty_path)
        .exec("INSERT INTO notification_receipts VALUES('old','macos-user-notifications-v1',0)");

    ASSERT_TRUE(Succeeds(run(run_pass(empty, visibility, std::nullopt))));
    EXPECT_EQ(platform.count(PlatformFunction::BadgeRefresh), 1u);
    EXPECT_EQ(removed(), std::vector<std::string>{"old"});
    EXPECT_EQ(RawDb(empty_path).count("notification_receipts"), 0);
    EXPECT_EQ(platform.count(PlatformFunction::Permission), 0u);
    // The lock was never taken.
    EXPECT_FALSE(std::filesystem::exists(empty_path + ".notifications.lock"));
    store::release_keeper(empty_path);
}

// Failing to read the session is not the same as having no identity: here even the badge refresh
// and the clean-up are left out.
TEST_F(NotificationPass, AStoreThatCannotTellItsSessionGetsNoPassAtAll) {
    receive_from(alice, "one");
    RawDb(path).erase_meta("generation");
    EXPECT_TRUE(Fails(run(run_pass(db, visibility, std::nullopt)), Error::StorageFailed));
    EXPECT_TRUE(platform.calls().empty());
}

TEST_F(NotificationPass, PassesTakeTurnsUnderTheNotificationLock) {
    const std::string id = receive_from(alice, "one");
    const auto held = transport::Operation::with_budget(std::chrono::seconds(10));
    auto lock = run(run_lock::RunLock::acquire_named(path, ".notifications.lock", held));
    ASSERT_TRUE(Succeeds(lock));
    // With the lock held elsewhere, the pass gives up within its 200 ms and reports
    // AlreadyRunning, not a reached deadline.
    EXPECT_TRUE(Fails(pass(std::nullopt, std::chrono::milliseconds(200)), Error::AlreadyRunning));
    // The refresh had already been done, so it does not depend on getting the lock.
    EXPECT_EQ(platform.count(PlatformFunction::BadgeRefresh), 1u);
    EXPECT_EQ(submitted(), std::vector<std::string>{});
    { auto released = std::move(lock); }

    // Two passes at once: the second waits while the first submits, then
    // finds nothing left to submit.
    platform.on_submit([&](std::string_view) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The refused pass above made one refresh and the two spawned ones add one each. A count
        // of three therefore means that both are under way while the first is still submitting;
        // the 30-second limit keeps a missing refresh from hanging the test.
        while (platform.count(PlatformFunction::BadgeRefresh) < 3 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::future<Result<void>>> results;
    for (int i = 0; i < 2; ++i) {
        auto done = std::make_shared<std::promise<Result<void>>>();
        results.push_back(done->get_future());
        runtime.spawn(pass_into(db, value_of(db.session()), visibility, done));
    }
    for (std::future<Result<void>>& result : results) {
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(Succeeds(result.get()));
    }
    // Had the second pass chosen its rows before it got the lock, the id would appear twice.
    EXPECT_EQ(submitted(), std::vector<std::string>{id});
    EXPECT_EQ(state(id), "submitted");
}

TEST_F(NotificationPass, ANotificationReadWhileItIsAddedIsTakenAwayAndThePassGoesOn) {
    const std::string first = receive_from(alice, "one");
    const std::string second = receive_from(bob, "two");
    platform.on_submit([&](std::string_view payload) {
        // The hook runs for both submissions; the id in the payload picks out the first.
        if (payload.find(first) != std::string_view::npos) {
            EXPECT_TRUE(Succeeds(db.mark_read(session, alice)));
        }
    });
    ASSERT_TRUE(Succeeds(pass()));
    EXPECT_EQ(submitted(), (std::vector<std::string>{first, second}));
    // Once by the submission's own check, once because the row was no longer
    // pending when the pass marked it.
    EXPECT_EQ(removed(), (std::vector<std::string>{first, first}));
    EXPECT_EQ(state(first), "suppressed");
    EXPECT_FALSE(receipt(first).has_value());
    EXPECT_EQ(state(second), "submitted");
}

// All 20,000 withdrawals and the submission after them have to fit into one pass of 10 seconds.
TEST_F(NotificationPass, ThousandsOfSuppressedRowsLeaveTheBudgetToThePendingOnes) {
    const std::vector<std::string> suppressed = insert_rows(alice, 20'000, "suppressed");
    const std::string pending = receive_from(bob, "still shown");
    ASSERT_TRUE(Succeeds(pass()));
    const std::vector<std::string> withdrawn = removed();
    // This has to stop the test on a mismatch: is_permutation below is given no end for the second
    // range and would read past it if the sizes differed.
    ASSERT_EQ(withdrawn.size(), suppressed.size());
    EXPECT_TRUE(std::is_permutation(withdrawn.begin(), withdrawn.end(), suppressed.begin()));
    EXPECT_EQ(submitted(), std::vector<std::string>{pending});
    EXPECT_EQ(state(pending), "submitted");
}

TEST_F(NotificationPass, ThePlatformLayerIsNeverCalledWhereItMayNotWait) {
    // One worker: every task of the pass runs on it.
    runtime::Runtime single(runtime::RuntimeOptions{.workers = 1});
    // Finds the worker's thread id by running a coroutine there that returns it.
    const std::thread::id worker = single.block_on(
        []() -> runtime::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
    receive_from(alice, "one");
    receive_from(bob, "two");
    // This pass runs on the fixture's runtime and only prepares the store. Alice's notification
    // gets submitted and then read, and Bob's "three" is pending, so the next pass has something
    // to remove and something to submit.
    ASSERT_TRUE(Succeeds(pass()));
    ASSERT_TRUE(Succeeds(db.mark_read(session, alice)));
    // Drops the calls of the preparing pass, so that the thread checks see only those made under
    // the single worker.
    platform.reset();
    receive_from(bob, "three");
    const std::optional<store::Session> current = value_of(db.session());
    const auto operation = transport::Operation::with_budget(std::chrono::seconds(10));
    ASSERT_TRUE(Succeeds(single.block_on(
        AppleNotifications::dispatch(db, current, visibility, operation, std::nullopt))));
    std::set<PlatformFunction> seen;
    for (const testing::PlatformCall& call : platform.calls()) {
        seen.insert(call.function);
        if (call.function == PlatformFunction::BadgeRefresh) {
            continue;  // returns at once
        }
        EXPECT_NE(call.thread, worker);
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
    // Makes sure that the thread checks above were not passed by a pass that skipped one of these
    // calls.
    EXPECT_EQ(seen,
              (std::set<PlatformFunction>{PlatformFunction::BadgeRefresh, PlatformFunction::Remove,
                                          PlatformFunction::Permission, PlatformFunction::Submit}));
}

// A system that answers at once and lets a test act during a submission.
class ScriptedSystem final : public NotificationSystem {
  public:
    runtime::awaitable<Result<Permission>> permission() const override {
        co_return Permission::Granted;
    }
    // The hook runs after the id is recorded and before the answer, so its change to the store
    // falls between the dispatcher's choice of the notification and its marking as submitted.
    runtime::awaitable<Result<void>> submit(const Notification& notification) const override {
        submits.push_back(notification.id);
        if (during_submit) {
            during_submit();
        }
        co_return ok();
    }
    // The id is recorded whatever the answer is, so refused removals count too.
    runtime::awaitable<Result<void>> remove(const std::string& id) const override {
        removals.push_back(id);
        co_return remove_answer;
    }

    std::function<void()> during_submit;
    Result<void> remove_answer;
    // The interface's methods are const, so the logs they write to have to be mutable.
    mutable std::vector<std::string> submits;
    mutable std::vector<std::string> removals;
};

// The scripted system never looks at the store itself, so a removal seen here can only come from
// the dispatcher. With the Apple adapter, its own check would add a second one.
TEST_F(NotificationPass, TheDispatcherTakesBackWhatTheStoreNoLongerWantsAfterASubmission) {
    struct Case {
        const char* name;
        bool switch_identity;
        Result<void> remove_answer;
        std::optional<Error> failure;
        std::size_t submits;
    };
    // A notification read meanwhile does not stop the pass, so both are submitted. An identity
    // switch ends it after one, and if the removal is refused as well, that error is the one
    // returned.
    const Case cases[] = {
        {"read meanwhile", false, ok(), std::nullopt, 2},
        {"identity switched", true, ok(), Error::IdentityChanged, 1},
        {"identity switched, removal refused", true, Error::NotificationServiceUnavailable,
         Error::NotificationServiceUnavailable, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have switched the identity, so the session and the identity used by
        // the helpers are brought up to date first.
        session = value_of(db.session()).value_or(session);
        me = session.identity;
        const std::string first = receive_from(alice, "one");
        receive_from(bob, "two");
        auto system = std::make_shared<ScriptedSystem>();
        system->remove_answer = c.remove_answer;
        // The hook keeps its own copy of the session. The flag sits behind a shared pointer
        // because a lambda that is not mutable cannot change a value it captured by copy.
        system->during_submit = [&, s = session, once = std::make_shared<bool>(false)] {
            // Only the first submission changes the store; the second, in the "read meanwhile"
            // case, has to go through undisturbed.
            if (*once) {
                return;
            }
            *once = true;
            if (c.switch_identity) {
                EXPECT_TRUE(Succeeds(db.replace_identity(s, key(20))));
            } else {
                EXPECT_TRUE(Succeeds(db.mark_read(s, alice)));
            }
        };
        // Used directly, without the outer steps that AppleNotifications::dispatch puts around it.
        const NotificationDispatcher dispatcher{db, system, visibility, std::nullopt};
        const auto operation = transport::Operation::with_budget(std::chrono::seconds(10));
        const Result<void> done = run(dispatcher.dispatch(session, operation));
        if (c.failure) {
            EXPECT_TRUE(Fails(done, *c.failure));
        } else {
            EXPECT_TRUE(Succeeds(done));
        }
        EXPECT_EQ(system->submits.size(), c.submits);
        EXPECT_EQ(system->removals, std::vector<std::string>{first});
        // A suppressed row left by one case would be withdrawn in the pass of the next and add a
        // removal there.
        RawDb(path).exec("DELETE FROM notifications");
    }
}

}  // namespace
}  // namespace vesk_client_core::notifications::dispatcher

/*
 * Runs reception for Bob from end to end: messages sent by Alice wait on two relays, a run polls
 * them, stores what is new and acknowledges it, and the tests check the traces it leaves. These
 * traces are the returned SyncResult, the relays' held envelopes and call counts, Bob's messages,
 * the diagnostics journal and the reception history. The tests steer a run through relay faults,
 * the time budget, the run lock, the settings and the engine's session. Faults, settings and call
 * counts carry over from one run to the next within a test, so the order of steps matters and
 * expected counts are often sums over several runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/reception/engine.hpp"
#include "core/reception/run_lock.hpp"
#include "core/store/keeper.hpp"
#include "core/store/reception_history.hpp"
#include "tests/support/process_lock.hpp"
#include "tests/support/reception_fixture.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::reception {
namespace {

using namespace std::chrono_literals;
using scheduling::PassLimit;
using scheduling::SyncRequest;
using scheduling::SyncTrigger;
using test_support::counters;
using test_support::Fault;

// Even a run that finds nothing completes its pass and hears from both relays, so passes and
// relays are not zero here. The text must match the output of counters() exactly.
constexpr const char* nothing =
    "passes 1, relays 2, added 0, duplicates 0, rejected 0, acknowledged 0, failed 0, deferred 0";

// Adds journal access to the shared fixture, which supplies Alice, Bob, the two relays and the
// sync helpers.
class ReceptionRun : public test_support::ReceptionTest {
  protected:
    // Reads under Bob's current session and returns the newest entry first, so index 0 is the
    // latest run.
    std::vector<diagnostics::Diagnostic> bob_diagnostics() {
        return store::testing::value_of(
            bob.db.diagnostics(bob.session, transport::SystemClock().now_ms()));
    }
};

TEST_F(ReceptionRun, AliceToBobThroughTwoRelaysThenNothingNew) {
    send_to_bob("hello Bob");
    EXPECT_EQ(held_for_bob(relay1), 1u);
    EXPECT_EQ(held_for_bob(relay2), 1u);

    const SyncResult first = sync_manual();
    EXPECT_EQ(first.reason, "completed");
    EXPECT_EQ(first.request_id, "run");
    // One relay's copy is new, the other's is the same message again; both are
    // acknowledged.
    EXPECT_EQ(counters(first),
              "passes 1, relays 2, added 1, duplicates 1, rejected 0, acknowledged 2, failed 0, "
              "deferred 0");
    EXPECT_GT(first.started_at, 0u);
    EXPECT_LE(first.started_at, first.finished_at);
    EXPECT_EQ(bob_messages_from(alice.key()), std::vector<std::string>{"hello Bob"});
    EXPECT_EQ(held_for_bob(relay1), 0u);
    // Both copies must be gone, the duplicate's too: a duplicate left unacknowledged would come
    // back on the next poll.
    EXPECT_EQ(held_for_bob(relay2), 0u);
    EXPECT_EQ(relay1.count("acknowledgeEnvelope"), 1u);
    EXPECT_EQ(relay2.count("acknowledgeEnvelope"), 1u);

    const SyncResult second = sync_manual();
    EXPECT_EQ(second.reason, "completed");
    EXPECT_EQ(counters(second), nothing);
    EXPECT_EQ(bob_messages_from(alice.key()), std::vector<std::string>{"hello Bob"});
    // The count covers the whole test, so a value still at 1 shows that the second run sent no
    // acknowledgement.
    EXPECT_EQ(relay1.count("acknowledgeEnvelope"), 1u);

    // Each run left its diagnostic, newest first, and the reception history.
    const std::vector<diagnostics::Diagnostic> journal = bob_diagnostics();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].kind, diagnostics::DiagnosticKind::SyncFinished);
    EXPECT_EQ(journal[1].trigger, SyncTrigger::Manual);
    EXPECT_EQ(journal[1].app_state, diagnostics::AppState::Foreground);
    EXPECT_EQ(journal[1].outcome, diagnostics::Outcome::Completed);
    // The fields follow the order of the counters() text: passes 1, relays 2, added 1, duplicates
    // 1, rejected 0, acknowledged 2, failed 0, deferred 0.
    EXPECT_EQ(journal[1].counters, (diagnostics::Counters{1, 2, 1, 1, 0, 2, 0, 0}));
    EXPECT_EQ(journal[1].started_at, first.started_at);
    EXPECT_EQ(journal[1].finished_at, first.finished_at);
    EXPECT_EQ(journal[0].counters, (diagnostics::Counters{1, 2, 0, 0, 0, 0, 0, 0}));
    const auto history = store::testing::value_of(bob.db.reception_history(bob.session));
    // The attempt is noted with the run's start time, not its finish, and the later run replaces
    // the earlier one's value.
    EXPECT_EQ(history.last_attempt_at, std::optional<std::uint64_t>(second.started_at));
}

// An idle run, nothing waiting on the relays, writes only what every run
// must: the noted attempt and outcome, the relays' results and one journal
// entry. The user's data and the notification rows are left as they are.
TEST_F(ReceptionRun, ARunWithNothingNewWritesOnlyTheHistoryTheRelayResultsAndItsEntry) {
    // One message is received first, so that the compared tables have rows which an idle run could
    // disturb.
    send_to_bob("hello Bob");
    ASSERT_EQ(sync_manual().reason, "completed");
    store::testing::RawDb raw(bob.path);
    // Takes a snapshot of every row as text. Each query has a fixed order, so two snapshots
    // compare equal when the contents do. The three meta keys left out are the ones a run is
    // expected to change.
    const auto state = [&] {
        std::vector<std::vector<std::string>> rows;
        for (const char* query :
             {"SELECT * FROM contacts ORDER BY rowid", "SELECT * FROM conversations ORDER BY rowid",
              "SELECT * FROM messages ORDER BY sequence", "SELECT * FROM notifications ORDER BY id",
              "SELECT * FROM notification_receipts ORDER BY id",
              "SELECT * FROM meta WHERE key NOT IN ('receptionHistory','relayState','revision') "
              "ORDER BY key"}) {
            for (auto& row : raw.rows(query)) {
                rows.push_back(std::move(row));
            }
        }
        return rows;
    };
    // The second turn starts from what an idle run left, so a write that happens again on later
    // idle runs is caught too.
    for (int run = 0; run < 2; ++run) {
        const auto before = state();
        const std::int64_t entries = raw.count("diagnostics");
        const std::string revision = raw.meta("revision").value();
        const SyncResult idle = sync_manual();
        EXPECT_EQ(counters(idle), nothing);
        EXPECT_EQ(state(), before);
        // The revision is stored as text and converted for the sum: from "7" it must go to 9.
        // Since the two relay results account for the whole rise, the noted attempt and the
        // journal entry must not raise it.
        EXPECT_EQ(raw.count("diagnostics"), entries + 1);
        // One result for each of the two relays, each raising the revision.
        EXPECT_EQ(std::stoull(raw.meta("revision").value()), std::stoull(revision) + 2);
    }
}

// Messages are stored before they are acknowledged, so a run cut off in between loses nothing: the
// next run meets the same envelopes as duplicates and acknowledges them then.
TEST_F(ReceptionRun, DeadlineWhileAcknowledgementsHangThenTheNextRunAcknowledgesTheDuplicates) {
    send_to_bob("first");
    send_to_bob("second");
    relay1.set_fault("acknowledgeEnvelope", Fault::hang());
    relay2.set_fault("acknowledgeEnvelope", Fault::hang());

    const SyncResult cut = sync_manual(1500ms);
    EXPECT_EQ(cut.reason, "deadline");
    // Both envelopes of the first relay visited are stored; the first
    // acknowledgement hung until the deadline (failed), the second was never
    // sent (deferred); the relay never completed its visit.
    EXPECT_EQ(counters(cut),
              "passes 0, relays 0, added 2, duplicates 0, rejected 0, acknowledged 0, failed 1, "
              "deferred 1");
    EXPECT_EQ(bob_messages_from(alice.key()), (std::vector<std::string>{"first", "second"}));
    // No acknowledgement took effect, so each relay still holds both envelopes, including those
    // already in Bob's store.
    EXPECT_EQ(held_for_bob(relay1), 2u);
    EXPECT_EQ(held_for_bob(relay2), 2u);
    const std::vector<diagnostics::Diagnostic> journal = bob_diagnostics();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].outcome, diagnostics::Outcome::Deadline);
    EXPECT_EQ(journal[0].counters, (diagnostics::Counters{0, 0, 2, 0, 0, 0, 1, 1}));

    relay1.clear_faults();
    relay2.clear_faults();
    const SyncResult next = sync_manual();
    EXPECT_EQ(next.reason, "completed");
    // Two messages on each of two relays make 4 duplicates and 4 acknowledgements. None is added,
    // since both messages were stored by the run that was cut off.
    EXPECT_EQ(counters(next),
              "passes 1, relays 2, added 0, duplicates 4, rejected 0, acknowledged 4, failed 0, "
              "deferred 0");
    EXPECT_EQ(held_for_bob(relay1), 0u);
    EXPECT_EQ(held_for_bob(relay2), 0u);
    EXPECT_EQ(bob_messages_from(alice.key()), (std::vector<std::string>{"first", "second"}));
}

// A failed acknowledgement on the first relay must not end the pass. Added 1 and duplicates 1 show
// that both relays were still polled.
TEST_F(ReceptionRun, AcknowledgementsRefusedOrWronglyEchoedAreFailedAndThePassGoesOn) {
    send_to_bob("one");
    relay1.set_fault("acknowledgeEnvelope", Fault::refuse());
    relay2.set_fault("acknowledgeEnvelope", Fault::wrong_echo());
    const SyncResult run = sync_manual();
    // The pass completed and both relays responded, yet the two failed acknowledgements keep the
    // reason from being "completed".
    EXPECT_EQ(run.reason, "partial");
    EXPECT_EQ(counters(run),
              "passes 1, relays 2, added 1, duplicates 1, rejected 0, acknowledged 0, failed 2, "
              "deferred 0");
    // The relay that refused still holds the envelope for the next run.
    EXPECT_EQ(held_for_bob(relay1), 1u);
}

TEST_F(ReceptionRun, BusyWhileAnotherProcessHoldsTheRunLock) {
    send_to_bob("waiting");
    {
        // The lock file's path is the database path plus pull_suffix. The holder lives until the
        // end of this block, and the run after it needs the lock free.
        test_support::ForeignLockHolder holder(bob.path + std::string(run_lock::pull_suffix));
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(run_lock::RunLock::is_running(bob.path).value(), true);
        const SyncResult busy = sync_manual(300ms);
        // The run reports the held lock as its reason, not the end of its 300 ms budget.
        EXPECT_EQ(busy.reason, "busy");
        EXPECT_EQ(
            counters(busy),
            "passes 0, relays 0, added 0, duplicates 0, rejected 0, acknowledged 0, failed 0, "
            "deferred 0");
        // The lock comes before any network traffic, so a busy run polls no relay and the message
        // stays there for the next run.
        EXPECT_EQ(relay1.count("pollEnvelopes") + relay2.count("pollEnvelopes"), 0u);
        const std::vector<diagnostics::Diagnostic> journal = bob_diagnostics();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].outcome, diagnostics::Outcome::Busy);
        // A busy run is not an attempt.
        EXPECT_EQ(store::testing::value_of(bob.db.reception_history(bob.session)).last_attempt_at,
                  std::nullopt);
    }
    const SyncResult after = sync_manual();
    EXPECT_EQ(after.reason, "completed");
    EXPECT_EQ(after.messages_added, 1u);
}

TEST_F(ReceptionRun, RunHoldsTheLockAgainstOtherRunsOfTheProcess) {
    send_to_bob("slow");
    relay1.set_fault("pollEnvelopes", Fault::hold());
    relay2.set_fault("pollEnvelopes", Fault::hold());
    // Written by the runner thread and read after join(), so it needs no lock of its own.
    std::optional<SyncResult> first;
    std::thread runner([&] { first = sync_manual(); });
    // Waits until the first run has reached a relay and therefore holds the lock. Without this
    // wait the second run could take the lock first and the two would swap roles. One poll is
    // enough, since the held answer may keep the run from reaching the other relay.
    ASSERT_TRUE(test_support::eventually(
        [&] { return relay1.count("pollEnvelopes") + relay2.count("pollEnvelopes") >= 1; }));
    EXPECT_EQ(run_lock::RunLock::is_running(bob.path).value(), true);
    EXPECT_TRUE(
        test_support::locked_for_other_process(bob.path + std::string(run_lock::pull_suffix)));
    EXPECT_EQ(sync_manual(200ms).reason, "busy");
    // The faults are cleared before the held polls are released, so that whatever the run sends
    // next gets a normal answer.
    relay1.clear_faults();
    relay2.clear_faults();
    relay1.release();
    relay2.release();
    runner.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->reason, "completed");
    EXPECT_EQ(run_lock::RunLock::is_running(bob.path).value(), false);
}

// Each block sets up one obstacle, and those for the secrets and the ready flag are undone before
// the next, so that a run fails for its own reason and not for an earlier one.
TEST_F(ReceptionRun, ReasonsOfRunsThatCannotStart) {
    // Secrets the vault cannot give.
    ASSERT_TRUE(store::testing::Succeeds(bob.vault->remove(bob.key())));
    EXPECT_EQ(sync_manual().reason, "secrets-unavailable");
    ASSERT_TRUE(store::testing::Succeeds(bob.vault->write(bob.identity)));

    // Background runs while background reception is off; a foreground run
    // goes ahead under the same settings.
    model::ReceptionSettings off{false, true, model::NotificationContent::Preview};
    // These settings stay in force to the end of the test. They do not stop the manual runs below,
    // which get as far as their own reasons.
    ASSERT_TRUE(store::testing::Succeeds(bob.db.update_settings(bob.session, off)));
    EXPECT_EQ(sync(SyncRequest{"bg", SyncTrigger::DesktopBackground, 60000, PassLimit::One}).reason,
              "cancelled");
    EXPECT_EQ(sync(SyncRequest{"fg", SyncTrigger::Foreground, 60000, PassLimit::One}).reason,
              "completed");
    EXPECT_EQ(
        sync(SyncRequest{"c", SyncTrigger::IosBackgroundCompletion, 60000, PassLimit::One}).reason,
        "cancelled");

    // A store that is not ready for reception.
    {
        store::testing::RawDb raw(bob.path);
        raw.set_meta("receptionReady", "false");
    }
    EXPECT_EQ(sync_manual().reason, "storage-error");
    {
        store::testing::RawDb raw(bob.path);
        raw.set_meta("receptionReady", "true");
    }

    // No origins in configured mode.
    ASSERT_TRUE(store::testing::Succeeds(
        bob.db.configure_relays(bob.session, {}, model::RelayMode::Configured)));
    EXPECT_EQ(sync_manual().reason, "no-relays");

    // No relay answers: the run itself succeeds, but reached nobody.
    ASSERT_TRUE(store::testing::Succeeds(bob.db.configure_relays(
        bob.session, {relay1.address(), relay2.address()}, model::RelayMode::Configured)));
    relay1.set_fault("*", Fault::close_without_answer());
    relay2.set_fault("*", Fault::refuse());
    const SyncResult unreached = sync_manual();
    // A pass in which no relay gave a usable answer still counts as completed, so passes_completed
    // alone does not tell that a relay was reached.
    EXPECT_EQ(unreached.reason, "network-error");
    EXPECT_EQ(unreached.passes_completed, 1u);

    // Every one of these runs left a diagnostic with its outcome.
    std::vector<diagnostics::Outcome> outcomes;
    // Newest first, so the list below reads backwards through the seven runs, from the unreachable
    // relays to the missing secrets.
    for (const diagnostics::Diagnostic& entry : bob_diagnostics()) {
        outcomes.push_back(entry.outcome);
    }
    using diagnostics::Outcome;
    EXPECT_EQ(outcomes,
              (std::vector<Outcome>{Outcome::NetworkError, Outcome::NoRelays, Outcome::StorageError,
                                    Outcome::Cancelled, Outcome::Completed, Outcome::Cancelled,
                                    Outcome::SecretsUnavailable}));
}

TEST_F(ReceptionRun, SessionOfTheEngineOrOfTheStore) {
    send_to_bob("for the stored session");
    // Without a session of its own the engine takes the store's.
    ReceptionEngine unbound = engine();
    unbound.session.reset();
    auto run = [&](const ReceptionEngine& chosen) {
        return sync_with(chosen, SyncRequest{"s", SyncTrigger::Manual, 60000, PassLimit::One});
    };
    EXPECT_EQ(run(unbound).messages_added, 1u);

    // A session given with for_session is the one the run is bound to.
    store::Session stale = bob.session;
    // One generation ahead of the store's, so the session no longer matches the stored identity's.
    stale.generation += 1;
    const SyncResult changed = run(unbound.for_session(stale));
    EXPECT_EQ(changed.reason, "identity-changed");
    // Its diagnostic could not be stored under the stale session.
    EXPECT_EQ(bob_diagnostics().size(), 1u);

    // A store without an identity and an engine without a session.
    store::testing::TempDir empty_dir;
    const std::string empty_path = empty_dir.file("empty.db");
    // The copy has no session either, so with the empty store there is no identity to be found
    // from either side.
    ReceptionEngine nobody = unbound;
    nobody.store = store::testing::open_store(empty_path);
    EXPECT_EQ(run(nobody).reason, "no-identity");
    EXPECT_EQ(store::testing::RawDb(empty_path).count("diagnostics"), 0);
    // The store's keeper is released by path while empty_dir, which holds the database, still
    // exists.
    store::release_keeper(empty_path);
}

TEST_F(ReceptionRun, ProgressWordFollowsTheRun) {
    send_to_bob("counted");
    ReceptionEngine observed = engine();
    // Set before the run, which updates this shared object. The test keeps its own reference
    // through the engine and reads the word afterwards.
    observed.progress = std::make_shared<SyncProgressState>();
    const SyncResult result =
        sync_with(observed, SyncRequest{"p", SyncTrigger::Manual, 60000, PassLimit::One});
    EXPECT_EQ(result.messages_added, 1u);
    // The word is compared as a whole: 1 in the bits from 32 up and 1 in the low 32 bits,
    // 4294967297 in decimal.
    EXPECT_EQ(observed.progress->word(), (std::uint64_t{1} << 32) + 1);
}

// Records the deadline of every exchange's operation.
class DeadlineRecorder final : public transport::Transport {
  public:
    runtime::awaitable<Result<std::string>> exchange(
        transport::Endpoint endpoint, std::string request,
        const transport::Operation& operation) const override {
        {
            // The lock covers just the push and is released before the real exchange begins, so a
            // slow relay does not block readers of the list.
            std::lock_guard lock(mutex_);
            deadlines_.push_back(operation.deadline);
        }
        return inner_.exchange(std::move(endpoint), std::move(request), operation);
    }

    // The seconds from now to the first deadline seen.
    double first_seconds_from(transport::Instant start) const {
        std::lock_guard lock(mutex_);
        // Without any exchange the result is -1, which fails the lower bound of each case.
        // Otherwise it is the first exchange made, not the earliest deadline.
        return deadlines_.empty()
                   ? -1
                   : std::chrono::duration<double>(deadlines_.front() - start).count();
    }

  private:
    transport::TcpTransport inner_;
    // exchange() is const in the interface, so the recorded state has to be mutable.
    mutable std::mutex mutex_;
    mutable std::vector<transport::Instant> deadlines_;
};

TEST_F(ReceptionRun, BudgetIsCappedByTheTriggerAndNeverExtendsTheOperation) {
    struct Case {
        SyncRequest request;
        std::chrono::milliseconds operation_budget;
        double expected_seconds;
    };
    // The smallest of the request's budget, the trigger's cap and the operation's budget wins. "a"
    // asks for 600 s and gets the 300 s cap, "b" gets the 5 s it asks for, "c" is cut from 600 s
    // to 20 s, and "d" asks for 60 s but its operation ends after 8 s.
    const std::vector<Case> cases{
        {SyncRequest{"a", SyncTrigger::Foreground, 600000, PassLimit::One}, 3600s, 300},
        {SyncRequest{"b", SyncTrigger::IosWidget, 5000, PassLimit::One}, 3600s, 5},
        {SyncRequest{"c", SyncTrigger::IosAppIntent, 600000, PassLimit::One}, 3600s, 20},
        {SyncRequest{"d", SyncTrigger::Manual, 60000, PassLimit::One}, 8s, 8},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so that the first deadline seen belongs to this run.
        auto recorder = std::make_shared<DeadlineRecorder>();
        transport = recorder;
        // Taken before the run fixes its deadline, so the measured span can be a little over the
        // budget but not really under it. For "b" the accepted range is from 4.999 s to just under
        // 10 s.
        const transport::Instant start = std::chrono::steady_clock::now();
        const SyncResult result = sync(c.request, c.operation_budget);
        EXPECT_EQ(result.reason, "completed") << c.request.request_id;
        const double seconds = recorder->first_seconds_from(start);
        EXPECT_GE(seconds, c.expected_seconds - 0.001) << c.request.request_id;
        EXPECT_LT(seconds, c.expected_seconds + 5) << c.request.request_id;
    }
}

TEST_F(ReceptionRun, ThreePassesOnlyForTheTriggersThatAllowThem) {
    send_to_bob("once");
    // The request allows three passes, but a manual trigger is held to one.
    const SyncResult manual = sync(SyncRequest{"m", SyncTrigger::Manual, 60000, PassLimit::Three});
    EXPECT_EQ(manual.passes_completed, 1u);
    EXPECT_EQ(relay1.count("pollEnvelopes"), 1u);

    const auto started = std::chrono::steady_clock::now();
    const SyncResult processing =
        sync(SyncRequest{"p", SyncTrigger::IosProcessing, 60000, PassLimit::Three});
    // Two pauses of 5 seconds between the passes.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(processing.reason, "completed");
    EXPECT_EQ(processing.passes_completed, 3u);
    // Both relays answered in every pass and count once each.
    EXPECT_EQ(processing.distinct_relays_responded, 2u);
    // One poll from the manual run and three from the processing run.
    EXPECT_EQ(relay1.count("pollEnvelopes"), 4u);
    EXPECT_EQ(relay2.count("pollEnvelopes"), 4u);
}

TEST_F(ReceptionRun, DeadlineDuringThePauseKeepsTheCompletedPass) {
    send_to_bob("before the pause");
    // The 3 s budget is shorter than the 5 s pause between passes, so the deadline falls in the
    // first pause, after a pass that already stored the message.
    const SyncResult result =
        sync(SyncRequest{"p", SyncTrigger::IosContinuedProcessing, 3000, PassLimit::Three});
    EXPECT_EQ(result.reason, "deadline");
    EXPECT_EQ(result.passes_completed, 1u);
    EXPECT_EQ(result.messages_added, 1u);
}

TEST_F(ReceptionRun, DiscoveryOnlyWithASecondLeft) {
    ASSERT_TRUE(store::testing::Succeeds(bob.db.configure_relays(
        bob.session, {relay1.address(), relay2.address()}, model::RelayMode::Automatic)));
    // Less than a second for the whole run: never a discovery, whether the
    // pass ends in time or not.
    const SyncResult hurried = sync_manual(900ms);
    EXPECT_EQ(relay1.count("discoverRelays") + relay2.count("discoverRelays"), 0u)
        << hurried.reason;

    const SyncResult leisurely = sync_manual();
    EXPECT_EQ(leisurely.reason, "completed");
    // One discovery in all, not one for each relay. The count includes the hurried run, which
    // added none.
    EXPECT_EQ(relay1.count("discoverRelays") + relay2.count("discoverRelays"), 1u);
}

}  // namespace
}  // namespace vesk_client_core::reception

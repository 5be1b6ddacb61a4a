// The background loop over real reception runs: what a run that the loop
// gives up leaves in the journal.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/reception/engine.hpp"
#include "core/reception/poll_loop.hpp"
#include "tests/support/reception_fixture.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::poll_loop {
namespace {

using namespace std::chrono_literals;
using reception::ReceptionEngine;
using reception::SyncResult;
using runtime::awaitable;
using test_support::Fault;

constexpr auto patience = 30s;

// The host's way of running: one pass of Bob's engine under the loop's
// operation.
class EngineRunner final : public PollRunner {
  public:
    explicit EngineRunner(ReceptionEngine engine) : engine_(std::move(engine)) {}

    awaitable<SyncResult> run(SyncTrigger trigger, transport::Operation operation) const override {
        scheduling::SyncRequest request{"native-1", trigger, 300000, scheduling::PassLimit::One};
        co_return co_await engine_.synchronize(std::move(request), std::move(operation));
    }

  private:
    ReceptionEngine engine_;
};

awaitable<PollControl> start_loop(std::shared_ptr<const PollRunner> runner) {
    co_return start(std::move(runner));
}

class PollLoopJournal : public test_support::ReceptionTest {
  protected:
    PollLoopJournal() {
        // Every poll hangs, so that the run is in progress until it is cancelled.
        relay1.set_fault("pollEnvelopes", Fault::hang());
        relay2.set_fault("pollEnvelopes", Fault::hang());
    }

    // Starts the loop, sets a trigger and waits until its run polls a relay.
    ::testing::AssertionResult run_in_progress() {
        const std::size_t polled = polls();
        control.emplace(rt.block_on(start_loop(std::make_shared<EngineRunner>(engine()))));
        status.emplace(control->subscribe_status());
        control->activate(SyncTrigger::Foreground);
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (polls() == polled) {
            if (std::chrono::steady_clock::now() >= give_up) {
                return ::testing::AssertionFailure() << "no relay was polled";
            }
            std::this_thread::sleep_for(2ms);
        }
        if (status->borrow() != ReceptionState::Running) {
            return ::testing::AssertionFailure() << "the loop does not publish \"running\"";
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until the loop publishes "paused" again, which it does only once
    // the run has ended.
    bool paused_again() {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (status->borrow() != ReceptionState::Paused) {
            if (std::chrono::steady_clock::now() >= give_up) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::size_t polls() const {
        return relay1.count("pollEnvelopes") + relay2.count("pollEnvelopes");
    }

    std::vector<diagnostics::Diagnostic> journal() {
        return store::testing::value_of(
            bob.db.diagnostics(bob.session, transport::SystemClock().now_ms()));
    }

    std::optional<PollControl> control;
    std::optional<runtime::WatchReceiver<ReceptionState>> status;
};

TEST_F(PollLoopJournal, AStoppedLoopDropsItsRunWithoutAJournalEntry) {
    ASSERT_TRUE(run_in_progress());
    control->stop();
    ASSERT_TRUE(paused_again());
    EXPECT_TRUE(journal().empty());
}

TEST_F(PollLoopJournal, DroppingTheControlDropsTheRunWithoutAJournalEntry) {
    ASSERT_TRUE(run_in_progress());
    control.reset();
    ASSERT_TRUE(paused_again());
    EXPECT_TRUE(journal().empty());
}

TEST_F(PollLoopJournal, ARunCancelledThroughItsOwnTokenIsJournaled) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "paused");
        const std::size_t before = journal().size();
        ASSERT_TRUE(run_in_progress());
        if (restart) {
            control->restart();
        } else {
            control->activate(std::nullopt);
        }
        // The cancelled run ends and is journaled; the run that a restart
        // starts next is stopped with the loop and leaves nothing.
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (journal().size() == before && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(2ms);
        }
        control->stop();
        ASSERT_TRUE(paused_again());
        const std::vector<diagnostics::Diagnostic> entries = journal();
        ASSERT_EQ(entries.size(), before + 1);
        for (const diagnostics::Diagnostic& entry : entries) {
            EXPECT_EQ(entry.kind, diagnostics::DiagnosticKind::SyncFinished);
            EXPECT_EQ(entry.outcome, diagnostics::Outcome::Cancelled);
        }
    }
}

}  // namespace
}  // namespace vesk_client_core::poll_loop

/*
 * Pins the rules that say how a sync may run for each trigger and the word that sums up how it
 * ended. The first test lists every rule as a table, so a changed limit has to be changed here
 * too. The second derives the reason from the run's error if there is one, and otherwise from the
 * counters of its result. Cadence compares these reasons as exact text when it picks the next
 * delay, so renaming one also changes the retry behaviour.
 */
#include "core/reception/triggers.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/value/error.hpp"

namespace vesk_client_core::reception {
namespace {

using scheduling::PassLimit;
using scheduling::SyncRequest;
using scheduling::SyncTrigger;

TEST(ReceptionTriggers, BudgetCapsBackgroundNeedsAndPasses) {
    struct Case {
        SyncTrigger trigger;
        std::uint64_t cap;
        bool needs_background;
        std::uint32_t passes_of_three;
        bool refused;
    };
    // Caps are in milliseconds, from 20 s to 5 minutes. Three passes are granted just to the two
    // triggers with a 60 s cap; for the others a request for three is cut to one. The refused
    // trigger still has a cap and a pass count.
    const std::vector<Case> cases{
        {SyncTrigger::Foreground, 300000, false, 1, false},
        {SyncTrigger::DesktopBackground, 300000, true, 1, false},
        {SyncTrigger::AndroidService, 300000, true, 1, false},
        {SyncTrigger::IosBackgroundCompletion, 300000, false, 1, true},
        {SyncTrigger::IosAppRefresh, 20000, true, 1, false},
        {SyncTrigger::IosProcessing, 60000, true, 3, false},
        {SyncTrigger::IosWidget, 20000, true, 1, false},
        {SyncTrigger::IosAppIntent, 20000, false, 1, false},
        {SyncTrigger::IosContinuedProcessing, 60000, false, 3, false},
        {SyncTrigger::Manual, 300000, false, 1, false},
        {SyncTrigger::NetworkRestored, 300000, false, 1, false},
    };
    for (const Case& c : cases) {
        const TriggerRule rule = rule_for(c.trigger);
        EXPECT_EQ(rule.budget_cap_ms, c.cap) << json::name_of(c.trigger);
        EXPECT_EQ(rule.needs_background, c.needs_background) << json::name_of(c.trigger);
        EXPECT_EQ(rule.refused, c.refused) << json::name_of(c.trigger);
        EXPECT_EQ(passes_for(SyncRequest{"", c.trigger, 1, PassLimit::Three}), c.passes_of_three)
            << json::name_of(c.trigger);
        // A request for one pass stays at one, even where three would be allowed.
        EXPECT_EQ(passes_for(SyncRequest{"", c.trigger, 1, PassLimit::One}), 1u)
            << json::name_of(c.trigger);
    }
}

TEST(ReceptionTriggers, ReasonOfEveryOutcome) {
    SyncResult answered;
    answered.distinct_relays_responded = 1;
    EXPECT_EQ(reason_for(ok(), answered), "completed");
    EXPECT_EQ(reason_for(ok(), SyncResult{}), "network-error");
    // Pointers to members let one loop check three counters. Any of them at 1 is enough to turn an
    // answered run from "completed" into "partial".
    for (auto field : {&SyncResult::rejected_envelopes, &SyncResult::acknowledgements_failed,
                       &SyncResult::acknowledgements_deferred}) {
        SyncResult partial = answered;
        partial.*field = 1;
        EXPECT_EQ(reason_for(ok(), partial), "partial");
        // Without an answering relay the run is a network error all the same.
        SyncResult unanswered;
        unanswered.*field = 1;
        EXPECT_EQ(reason_for(ok(), unanswered), "network-error");
    }
    // Duplicates and successful acknowledgements do not make a run partial.
    SyncResult busy_run = answered;
    busy_run.duplicates = 4;
    busy_run.acknowledgements_succeeded = 4;
    EXPECT_EQ(reason_for(ok(), busy_run), "completed");

    const std::vector<std::pair<Error, const char*>> errors{
        {Error::IdentityNotInitialized, "no-identity"},
        {Error::NoAllowedRelays, "no-relays"},
        {Error::InvalidEncoding, "network-error"},
        {Error::InvalidIdentity, "network-error"},
        {Error::InvalidSignature, "network-error"},
        {Error::InvalidEnvelope, "network-error"},
        {Error::DecryptionFailed, "network-error"},
        {Error::InvalidRelayAddress, "network-error"},
        {Error::UnexpectedRelayResponse, "network-error"},
        {Error::ResponseTooLarge, "network-error"},
        {Error::DeadlineReached, "deadline"},
        {Error::Cancelled, "cancelled"},
        {Error::IdentityChanged, "identity-changed"},
        {Error::AlreadyRunning, "busy"},
        {Error::NetworkUnavailable, "network-error"},
        {Error::StorageFailed, "storage-error"},
        {Error::MessageConflict, "network-error"},
        {Error::SecretsUnavailable, "secrets-unavailable"},
        {Error::NotificationServiceUnavailable, "network-error"},
    };
    // Ties the table to the number of error kinds, so adding a kind fails this test until its
    // reason is listed.
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(error::kind_count));
    for (const auto& [error, reason] : errors) {
        // The result passed along has an answering relay, which alone would read "completed": an
        // error decides the reason whatever the counters say.
        EXPECT_EQ(reason_for(Result<void>(error), answered), reason) << error::display(error);
    }
}

}  // namespace
}  // namespace vesk_client_core::reception

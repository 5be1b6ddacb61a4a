/*
 * Turns a trigger into the limits of its run, and the end of a run into the reason it reports. The
 * engine takes the budget cap from the rule before the work starts, checks the rule's other
 * conditions during it, and asks for the reason once the work has ended. Nothing here keeps state,
 * so the rule can be looked up again wherever it is needed.
 */
#include "core/reception/triggers.hpp"

#include "core/value/diagnostics.hpp"

namespace vesk_client_core::reception {

using scheduling::SyncTrigger;

// The initializers follow the field order of TriggerRule: budget cap, needs_background,
// three_passes, refused. Swapping two of the flags would still compile.
TriggerRule rule_for(SyncTrigger trigger) noexcept {
    constexpr std::uint64_t long_run = 300000;
    constexpr std::uint64_t medium_run = 60000;
    constexpr std::uint64_t short_run = 20000;
    switch (trigger) {
        case SyncTrigger::Foreground:
        case SyncTrigger::Manual:
        case SyncTrigger::NetworkRestored:
            return TriggerRule{long_run, false, false, false};
        case SyncTrigger::DesktopBackground:
        case SyncTrigger::AndroidService:
            return TriggerRule{long_run, true, false, false};
        case SyncTrigger::IosBackgroundCompletion:
            return TriggerRule{long_run, false, false, true};
        case SyncTrigger::IosAppRefresh:
        case SyncTrigger::IosWidget:
            return TriggerRule{short_run, true, false, false};
        case SyncTrigger::IosProcessing:
            return TriggerRule{medium_run, true, true, false};
        case SyncTrigger::IosAppIntent:
            return TriggerRule{short_run, false, false, false};
        case SyncTrigger::IosContinuedProcessing:
            return TriggerRule{medium_run, false, true, false};
    }
    // Reached only by a value outside the cases above; it gets the same rule as Foreground.
    return TriggerRule{long_run, false, false, false};
}

// Both the request and the rule must allow three: a Foreground request for three makes one pass,
// an IosProcessing request makes three.
std::uint32_t passes_for(const scheduling::SyncRequest& request) noexcept {
    return request.max_passes == scheduling::PassLimit::Three &&
                   rule_for(request.trigger).three_passes
               ? 3
               : 1;
}

std::string reason_for(const Result<void>& outcome, const SyncResult& result) {
    using diagnostics::Outcome;
    Outcome reason = Outcome::Completed;
    if (outcome) {
        // Work that ended without an error still counts as a network error when no relay
        // responded, and this is tested before the partial case. With one relay responding and two
        // envelopes rejected, the reason is partial.
        if (result.distinct_relays_responded == 0) {
            reason = Outcome::NetworkError;
        } else if (result.rejected_envelopes != 0 || result.acknowledgements_failed != 0 ||
                   result.acknowledgements_deferred != 0) {
            reason = Outcome::Partial;
        }
    } else {
        // The choice matters beyond display: Cadence stops retrying on some reasons, such as a
        // missing identity, waits the base delay on busy, and backs off on a deadline when no
        // relay responded.
        switch (outcome.error()) {
            case Error::IdentityNotInitialized:
                reason = Outcome::NoIdentity;
                break;
            case Error::NoAllowedRelays:
                reason = Outcome::NoRelays;
                break;
            case Error::DeadlineReached:
                reason = Outcome::Deadline;
                break;
            case Error::Cancelled:
                reason = Outcome::Cancelled;
                break;
            case Error::IdentityChanged:
                reason = Outcome::IdentityChanged;
                break;
            case Error::AlreadyRunning:
                reason = Outcome::Busy;
                break;
            case Error::StorageFailed:
                reason = Outcome::StorageError;
                break;
            case Error::SecretsUnavailable:
                reason = Outcome::SecretsUnavailable;
                break;
            // Errors without a case of their own are reported as network errors.
            default:
                reason = Outcome::NetworkError;
                break;
        }
    }
    // The reasons are the names of the outcomes.
    return std::string(json::name_of(reason));
}

}  // namespace vesk_client_core::reception

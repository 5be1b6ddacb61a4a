/*
 * Turns the result of a finished run into a journal entry, with the run's reason text mapped to an
 * outcome by its name.
 */
#include "core/value/diagnostics.hpp"

namespace vesk_client_core::diagnostics {

Outcome outcome_of_reason(std::string_view reason) noexcept {
    // Every reason but "unknown" itself names the outcome of the same name.
    auto outcome = json::from_name<Outcome>(reason);
    // Text that names no outcome and the name "unknown" end alike, so a new reason without an
    // enumerator is still recorded.
    if (!outcome || *outcome == Outcome::Unknown) {
        return Outcome::Unknown;
    }
    return *outcome;
}

Diagnostic Diagnostic::sync(scheduling::SyncTrigger trigger, AppState app_state,
                            const reception::SyncResult& result, std::uint64_t duration_ms) {
    // requested_at is not set here and stays empty.
    Diagnostic entry;
    entry.kind = DiagnosticKind::SyncFinished;
    entry.trigger = trigger;
    entry.app_state = app_state;
    entry.started_at = result.started_at;
    entry.finished_at = result.finished_at;
    entry.duration_ms = duration_ms;
    entry.outcome = outcome_of_reason(result.reason);
    // Designated initializers must follow the declaration order of Counters, so reordering its
    // fields means reordering these lines.
    entry.counters = Counters{
        .passes = result.passes_completed,
        .relays = result.distinct_relays_responded,
        .messages = result.messages_added,
        .duplicates = result.duplicates,
        .rejected = result.rejected_envelopes,
        .acknowledgements_succeeded = result.acknowledgements_succeeded,
        .acknowledgements_failed = result.acknowledgements_failed,
        .acknowledgements_deferred = result.acknowledgements_deferred,
    };
    return entry;
}

}  // namespace vesk_client_core::diagnostics

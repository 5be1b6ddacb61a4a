/*
 * Keeps an optional request record behind a shared mutex and, when one is present, writes its
 * trigger, time and application state over those of a run's diagnostic.
 */
#include "core/reception/foreground_completion.hpp"

namespace vesk_client_core::foreground_completion {

CompletionObservation::CompletionObservation(CompletionHistory history)
    : shared_(std::make_shared<Shared>()) {
    shared_->history = history;
}

void CompletionObservation::apply(diagnostics::Diagnostic& diagnostic) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->history) {
        return;
    }
    const CompletionRequest& request = *shared_->history;
    diagnostic.trigger = scheduling::SyncTrigger::IosBackgroundCompletion;
    diagnostic.requested_at = request.requested_at;
    diagnostic.app_state =
        request.foreground ? diagnostics::AppState::Foreground : diagnostics::AppState::Background;
    // Only a cancelled run is relabelled: with expiry it becomes Expired with outcome Deadline,
    // without it ScheduleRejected with the outcome still Cancelled. A run that finished otherwise
    // keeps its kind and outcome.
    if (request.ended && diagnostic.outcome == diagnostics::Outcome::Cancelled) {
        if (request.expired) {
            diagnostic.kind = diagnostics::DiagnosticKind::Expired;
            diagnostic.outcome = diagnostics::Outcome::Deadline;
        } else {
            diagnostic.kind = diagnostics::DiagnosticKind::ScheduleRejected;
        }
    }
}

}  // namespace vesk_client_core::foreground_completion

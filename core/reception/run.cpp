// Reception runs: the budget, the run lock, the checks before the passes, the
// passes and the discovery, and the result with its diagnostic.

#include <chrono>
#include <limits>
#include <utility>

#include "core/reception/engine.hpp"
#include "core/reception/run_lock.hpp"
#include "core/reception/triggers.hpp"
#include "core/value/model.hpp"

namespace vesk_client_core::reception {

namespace {

using std::chrono::steady_clock;

// now + milliseconds on the monotonic clock, saturating.
transport::Instant after_ms(std::uint64_t budget_ms) {
    // The limit is compared as unsigned because a budget above the signed maximum would turn
    // negative in the cast and put the deadline in the past. Such a budget becomes the longest
    // representable duration instead.
    constexpr auto longest = std::chrono::milliseconds::max().count();
    const std::chrono::milliseconds budget(budget_ms > static_cast<std::uint64_t>(longest)
                                               ? longest
                                               : static_cast<std::int64_t>(budget_ms));
    return runtime::saturating_add(steady_clock::now(), budget);
}

}  // namespace

// Wraps execute() with what must happen on success and failure alike: the deadline is set first,
// then the work runs, then the reason, finish time, progress and journal entry follow. An error of
// the work never leaves as an error; it becomes the reason of the returned result.
runtime::awaitable<SyncResult> ReceptionEngine::synchronize(scheduling::SyncRequest request,
                                                            transport::Operation operation) const {
    const steady_clock::time_point started = steady_clock::now();

    // Chosen before the work so that a run that fails early can still be journaled. A failed read
    // here only costs the journal entry; execute() reads the store again and reports its own
    // failure.
    std::optional<store::Session> diagnostic_session = session;
    if (!diagnostic_session) {
        Result<std::optional<store::Session>> stored = store.session();
        if (stored) {
            diagnostic_session = std::move(*stored);
        }
    }

    // The smaller of request and cap wins: an IosWidget request for 60000 ms gets 20000.
    const std::uint64_t budget_ms =
        std::min(request.budget_ms, rule_for(request.trigger).budget_cap_ms);
    // Only ever moves the deadline earlier, so a caller's tighter deadline stays in force.
    operation.deadline = std::min(operation.deadline, after_ms(budget_ms));

    SyncResult result;
    result.request_id = request.request_id;
    result.reason = "completed";
    result.started_at = operation.clock->now_ms();
    // Publishes the fresh counters before any work, so an observer does not keep reading the word
    // of an earlier run.
    if (progress) {
        progress->update(result);
    }

    // The request, operation and result are passed by reference and live in this coroutine's
    // frame, which the await keeps alive. Counters filled in before a failure stay in the result.
    const Result<void> outcome = co_await execute(request, operation, result);
    // Replaces the provisional reason, and also one set inside execute().
    result.reason = reason_for(outcome, result);
    result.finished_at = operation.clock->now_ms();
    if (progress) {
        progress->update(result);
    }

    // A run whose token went with its parent's (the background loop was
    // stopped) is dropped by whoever started it: it leaves no journal entry.
    // A run cancelled through its own token is journaled as any other.
    if (diagnostic_session && !operation.token.cancelled_with_parent()) {
        diagnostics::Diagnostic diagnostic = diagnostics::Diagnostic::sync(
            request.trigger, app_state, result, runtime::elapsed_ms(started));
        if (completion) {
            completion->apply(diagnostic);
        }
        // A journal that cannot be written does not change the run's result.
        (void)store.record_diagnostic(*diagnostic_session, diagnostic, result.finished_at);
    }
    co_return result;
}

// Goes from cheap refusals to the lock, then the settings, the identity and the relays, and only
// then to the passes. Each early return carries the error that reason_for() later turns into the
// run's reason.
runtime::awaitable<Result<void>> ReceptionEngine::execute(const scheduling::SyncRequest& request,
                                                          const transport::Operation& operation,
                                                          SyncResult& result) const {
    VESK_CO_TRY(operation.check());
    const TriggerRule rule = rule_for(request.trigger);
    if (rule.refused) {
        co_return Error::Cancelled;
    }
    VESK_CO_TRY_ASSIGN(const std::optional<store::Session> stored, store.session());
    // The engine's own session takes precedence over the stored one, but a failure to read the
    // store ends the run even when the engine has its own.
    const std::optional<store::Session> chosen = session ? session : stored;
    if (!chosen) {
        result.reason = "no-identity";
        co_return Error::IdentityNotInitialized;
    }
    const store::Session& active = *chosen;

    // Held until the run ends, on every way out.
    VESK_CO_TRY_ASSIGN(const run_lock::RunLock lock,
                       co_await run_lock::RunLock::acquire_named(
                           store.path(), std::string(run_lock::pull_suffix), operation));
    // The session was chosen before the wait for the lock, so it is checked again now that the
    // wait is over.
    VESK_CO_TRY(store.check_session(active));
    VESK_CO_TRY_ASSIGN(const bool ready, store.reception_ready(active));
    if (!ready) {
        co_return Error::StorageFailed;
    }
    VESK_CO_TRY_ASSIGN(const model::ReceptionSettings settings,
                       store.read_value<model::ReceptionSettings>(active, "settings"));
    // Ends as cancelled, which Cadence treats as terminal, so the loop does not retry by itself.
    if (rule.needs_background && !settings.background_enabled) {
        co_return Error::Cancelled;
    }
    // Comes after the lock and the settings check, so a busy or refused run is not recorded as
    // started.
    VESK_CO_TRY(store.reception_started(active, result.started_at));

    // The lambda owns copies rather than references into this frame, because the blocking work may
    // still be running when the operation stops waiting for it.
    auto load = [secrets = secrets, active] { return secrets->load(active); };
    auto loading = runtime::run_blocking(std::move(load), Error::SecretsUnavailable);
    VESK_CO_TRY_ASSIGN(const crypto::Identity identity, co_await operation.run(std::move(loading)));
    // Loading the secrets suspended the run, so the session is checked once more before the
    // identity is used.
    VESK_CO_TRY(store.check_session(active));
    VESK_CO_TRY(identity.validate());
    // Messages must not be pulled for one identity with the keys of another.
    if (identity.identity_public_key.view() != active.identity) {
        co_return Error::IdentityChanged;
    }

    const relay_pool::RelayPool pool(store, active, transport);
    VESK_CO_TRY_ASSIGN(const std::vector<std::string> allowed, pool.addresses());
    if (allowed.empty()) {
        co_return Error::NoAllowedRelays;
    }

    // Declared outside the loop so that all passes of the run share it.
    RespondingKeys responding;
    const std::uint32_t passes = passes_for(request);
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        // Pauses lie only between passes: three passes have two. A deadline or cancellation during
        // a pause ends the run with that error, though earlier passes stay counted.
        if (pass > 0) {
            auto pause = runtime::sleep_for(pass_pause);
            VESK_CO_TRY(co_await operation.run(std::move(pause)));
        }
        VESK_CO_TRY(co_await pull_pass(active, identity, pool, operation, result, responding));
        // Counts only a pass that succeeded: if the second of three fails, the result reports 1.
        ++result.passes_completed;
        if (progress) {
            progress->update(result);
        }
    }

    // Discovery is an extra after the passes, skipped when too little time is left. Its failure is
    // ignored unless it is of the kind that would also stop a pass.
    if (operation.deadline - steady_clock::now() >= discovery_margin) {
        const Result<void> discovered = co_await pool.discover(operation);
        if (!discovered && relay_pool::stops_the_pass(discovered.error())) {
            co_return discovered.error();
        }
    }
    co_return ok();
}

}  // namespace vesk_client_core::reception

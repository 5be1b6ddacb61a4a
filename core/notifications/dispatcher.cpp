#include "core/notifications/dispatcher.hpp"

#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "core/reception/run_lock.hpp"

namespace vesk_client_core::notifications::dispatcher {

runtime::awaitable<Result<void>> NotificationSystem::withdraw(
    std::vector<std::string> ids, const transport::Operation& operation) const {
    for (const std::string& id : ids) {
        Result<void> removed = co_await operation.run(remove(id));
        if (!removed) {
            co_return removed;
        }
    }
    co_return ok();
}

runtime::awaitable<Result<void>> NotificationDispatcher::dispatch(
    const store::Session& session, const transport::Operation& operation) const {
    // Held until the pass ends, on every way out.
    VESK_CO_TRY_ASSIGN(const run_lock::RunLock lock,
                       co_await run_lock::RunLock::acquire_named(
                           store.path(), std::string(run_lock::notifications_suffix), operation));
    VESK_CO_TRY(store.check_session(session));

    // Every suppressed id, in every pass: that also takes away a notification
    // that the service added after an earlier withdrawal.
    VESK_CO_TRY_ASSIGN(std::vector<std::string> suppressed,
                       store.suppressed_notifications(session));
    const Result<void> withdrawn = co_await system->withdraw(std::move(suppressed), operation);
    if (!withdrawn) {
        co_return withdrawn;
    }

    VESK_CO_TRY_ASSIGN(const Permission permission, co_await operation.run(system->permission()));

    VESK_CO_TRY_ASSIGN(const std::vector<std::string> pending,
                       store.pending_notifications(session));
    for (const std::string& id : pending) {
        VESK_CO_TRY(operation.check());
        // Asked anew for every id: a conversation opened meanwhile counts.
        const std::optional<std::string> visible =
            visibility ? visibility->visible_peer() : std::nullopt;
        const std::optional<std::string_view> visible_view =
            visible ? std::optional<std::string_view>(*visible) : std::nullopt;
        VESK_CO_TRY_ASSIGN(const std::optional<Notification> notification,
                           store.prepare_notification(session, id, visible_view, permission));
        if (!notification) {
            // The store suppressed it: withdraw anything shown under that id.
            const Result<void> removed = co_await operation.run(system->remove(id));
            if (!removed) {
                co_return removed;
            }
            continue;
        }

        VESK_CO_TRY(store.check_session(session));
        const std::uint64_t started_at = operation.clock->now_ms();
        const auto started = std::chrono::steady_clock::now();
        // A failure leaves the notification pending for the next pass.
        const Result<void> submitted = co_await operation.run(system->submit(*notification));
        if (!submitted) {
            co_return submitted;
        }
        if (diagnostic_source) {
            const std::uint64_t finished_at = operation.clock->now_ms();
            diagnostics::Diagnostic entry;
            entry.kind = diagnostics::DiagnosticKind::NotificationAccepted;
            entry.trigger = diagnostic_source->trigger;
            entry.app_state = diagnostic_source->app_state;
            entry.requested_at = started_at;
            entry.started_at = started_at;
            entry.finished_at = finished_at;
            entry.duration_ms = runtime::elapsed_ms(started);
            entry.outcome = diagnostics::Outcome::Completed;
            // The journal is a record only: its failure changes nothing here.
            (void)store.record_diagnostic(session, entry, finished_at);
        }

        const Result<bool> marked = store.notification_submitted(session, id);
        if (marked && *marked) {
            continue;
        }
        if (!marked && marked.error() != Error::IdentityChanged) {
            co_return marked.error();
        }
        // No longer pending (read, deleted, switched off) or another identity:
        // take back what was just shown.
        const Result<void> removed = co_await operation.run(system->remove(id));
        if (!removed) {
            co_return removed;
        }
        if (!marked) {
            co_return marked.error();
        }
    }
    co_return ok();
}

}  // namespace vesk_client_core::notifications::dispatcher

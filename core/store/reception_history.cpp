/*
 * Keeps one summary of reception runs as a single meta value. reception_started notes a start and
 * clears the outcome, record fills in how the run ended, and reception_history reads the result.
 * Runs may be reported out of order, so both writers compare times before they overwrite.
 */
#include "core/store/reception_history.hpp"

#include <algorithm>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"

namespace vesk_client_core::store {

namespace {

using reception_history::ReceptionHistory;
using vesk_client_core::diagnostics::DiagnosticKind;
using vesk_client_core::diagnostics::Outcome;

constexpr std::string_view history_key = "receptionHistory";

}  // namespace

namespace reception_history {

Result<void> record(Transaction& transaction,
                    const vesk_client_core::diagnostics::Diagnostic& entry) {
    if (entry.kind != DiagnosticKind::SyncFinished) {
        return ok();
    }
    Connection& connection = transaction.connection();
    VESK_TRY_ASSIGN(const std::optional<ReceptionHistory> stored,
                    get<ReceptionHistory>(connection, history_key));
    ReceptionHistory history = stored.value_or(ReceptionHistory{});
    // A busy run found another one holding the lock: it attempted nothing.
    if (entry.outcome != Outcome::Busy &&
        (!history.last_attempt_at || *history.last_attempt_at <= entry.started_at)) {
        history.last_attempt_at = entry.started_at;
        history.outcome = entry.outcome;
    }
    // Independent of the test above, so an older run that reached a relay still counts. The
    // maximum keeps the time from going back: with 500 stored, a finish at 450 leaves 500.
    if (entry.counters.relays != 0) {
        history.last_success_at = std::max(history.last_success_at.value_or(0), entry.finished_at);
    }
    return set(connection, history_key, history);
}

}  // namespace reception_history

Result<void> Database::reception_started(const Session& session, std::uint64_t start) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(const std::optional<ReceptionHistory> stored,
                    get<ReceptionHistory>(connection, history_key));
    if (!stored || !stored->last_attempt_at || *stored->last_attempt_at <= start) {
        // Starting from an empty record is what removes the previous outcome; only the last
        // success is carried over.
        ReceptionHistory history;
        history.last_attempt_at = start;
        if (stored) {
            history.last_success_at = stored->last_success_at;
        }
        VESK_TRY(set(connection, history_key, history));
    }
    return transaction.commit();
}

Result<ReceptionHistory> Database::reception_history(const Session& session) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(const std::optional<ReceptionHistory> stored,
                    get<ReceptionHistory>(connection, history_key));
    transaction.rollback();
    // A store with no history yet gives a record with all fields absent, not an error.
    return stored.value_or(ReceptionHistory{});
}

}  // namespace vesk_client_core::store

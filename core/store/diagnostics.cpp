/*
 * Keeps a journal of diagnostic entries in SQLite, each stored as JSON text beside the time it was
 * recorded. Writing and reading follow the same path: open a connection, start an immediate
 * transaction, check the session inside it, do the work, prune and commit. Reading therefore also
 * deletes expired rows, and a failure at any step returns before the commit.
 */
#include "core/store/diagnostics.hpp"

#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"
#include "core/store/reception_history.hpp"

namespace vesk_client_core::store {

using vesk_client_core::diagnostics::Diagnostic;

namespace diagnostics {

Result<void> prune(Transaction& transaction, std::uint64_t now) {
    Connection& connection = transaction.connection();
    // Clamped because the unsigned subtraction would wrap for a small now and age out nearly
    // everything. With now at 604'800'500 the cutoff is 500: a row recorded at 499 goes, one
    // recorded at 500 stays.
    const std::uint64_t cutoff = now >= retention_ms ? now - retention_ms : 0;
    {
        VESK_TRY_ASSIGN(
            Statement aged,
            Statement::prepare(connection, "DELETE FROM diagnostics WHERE recorded_at < ?1"));
        VESK_TRY(aged.bind_unsigned(1, cutoff));
        VESK_TRY(aged.step());
    }
    // The SQL text below spells the limit out, so changing retention_rows alone stops the build
    // here.
    static_assert(retention_rows == 1000);
    return connection.execute(
        "DELETE FROM diagnostics WHERE sequence NOT IN (SELECT sequence FROM diagnostics ORDER BY "
        "sequence DESC LIMIT 1000)");
}

}  // namespace diagnostics

Result<void> Database::record_diagnostic(const Session& session, const Diagnostic& entry,
                                         std::uint64_t now) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(const std::string body, json::to_text(entry));
    {
        VESK_TRY_ASSIGN(Statement insert,
                        Statement::prepare(
                            connection, "INSERT INTO diagnostics(recorded_at,body) VALUES(?1,?2)"));
        VESK_TRY(insert.bind_unsigned(1, now));
        VESK_TRY(insert.bind(2, body));
        VESK_TRY(insert.step());
    }
    // Shares the transaction with the journal row, so both are committed or neither is.
    VESK_TRY(reception_history::record(transaction, entry));
    // Runs after the insert so that the new row counts: with 1000 rows already kept, the oldest
    // one drops out.
    VESK_TRY(diagnostics::prune(transaction, now));
    return transaction.commit();
}

Result<std::vector<Diagnostic>> Database::diagnostics(const Session& session,
                                                      std::uint64_t now) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY(store::diagnostics::prune(transaction, now));
    std::vector<Diagnostic> entries;
    {
        VESK_TRY_ASSIGN(
            Statement select,
            Statement::prepare(connection, "SELECT body FROM diagnostics ORDER BY sequence DESC"));
        for (;;) {
            VESK_TRY_ASSIGN(const bool row, select.step());
            if (!row) {
                break;
            }
            VESK_TRY_ASSIGN(const std::string body, select.text(0));
            // One body that does not parse fails the whole read, and the pruning above is then not
            // committed.
            VESK_TRY_ASSIGN(Diagnostic entry, json::from_text<Diagnostic>(body));
            entries.push_back(entry);
        }
    }
    VESK_TRY(transaction.commit());
    return entries;
}

}  // namespace vesk_client_core::store

/*
 * Reads and writes the key and value rows of the meta table, and builds on them the session check
 * and the revision counter that the database operations share. An operation runs the check right
 * after opening its transaction, and bump before the commit if it raises the revision.
 */
#include "core/store/meta.hpp"

#include <cstdint>
#include <limits>

namespace vesk_client_core::store {

// A missing key is a success without a value; errors are left for failed statements.
Result<std::optional<std::string>> get_text(Connection& connection, std::string_view key) {
    VESK_TRY_ASSIGN(Statement select,
                    Statement::prepare(connection, "SELECT value FROM meta WHERE key=?1"));
    VESK_TRY(select.bind(1, key));
    VESK_TRY_ASSIGN(const bool row, select.step());
    if (!row) {
        return std::nullopt;
    }
    VESK_TRY_ASSIGN(std::string text, select.text(0));
    return std::optional<std::string>(std::move(text));
}

Result<void> set_text(Connection& connection, std::string_view key, std::string_view text) {
    VESK_TRY_ASSIGN(Statement upsert,
                    Statement::prepare(connection,
                                       "INSERT INTO meta(key,value) VALUES(?1,?2) ON "
                                       "CONFLICT(key) DO UPDATE SET value=excluded.value"));
    VESK_TRY(upsert.bind(1, key));
    VESK_TRY(upsert.bind(2, text));
    VESK_TRY(upsert.step());
    return ok();
}

// Call it inside the transaction that does the work, so that the identity cannot change between
// check and commit. Missing rows count as a change, which is the state clear leaves behind.
Result<void> check(Connection& connection, const Session& session) {
    VESK_TRY_ASSIGN(std::optional<std::string> identity, get<std::string>(connection, "identity"));
    if (!identity || *identity != session.identity) {
        return Error::IdentityChanged;
    }
    VESK_TRY_ASSIGN(std::optional<std::uint64_t> generation,
                    get<std::uint64_t>(connection, "generation"));
    // Catches a session from before a switch that kept the same identity, which the comparison
    // above lets through.
    if (!generation || *generation != session.generation) {
        return Error::IdentityChanged;
    }
    return ok();
}

Result<void> bump(Transaction& transaction) {
    Connection& connection = transaction.connection();
    VESK_TRY_ASSIGN(std::optional<std::uint64_t> revision,
                    get<std::uint64_t>(connection, "revision"));
    // A missing revision is not started afresh, and the highest one does not wrap to 0. Otherwise
    // 41 becomes 42.
    if (!revision || *revision == std::numeric_limits<std::uint64_t>::max()) {
        return Error::StorageFailed;
    }
    return set(connection, "revision", *revision + 1);
}

}  // namespace vesk_client_core::store

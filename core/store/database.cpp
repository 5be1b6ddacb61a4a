/*
 * Opens the store file and answers reads on it over connections taken for the path. Reads of
 * values and contacts run the session check and the read inside one deferred transaction, so both
 * see the same state of the file. Failures pass up through VESK_TRY, and the destructors of the
 * locals roll back and release the connection on the way. Database::open has to come first, since
 * it sets the journal mode and runs the schema.
 */
#include "core/store/database.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/store/keeper.hpp"
#include "core/store/meta.hpp"
#include "core/store/schema.hpp"

namespace vesk_client_core::store {

namespace {

// Write-ahead journaling is a property of the file: every later connection
// uses it. The pragma answers the mode now in force.
Result<void> enable_write_ahead_log(Connection& connection) {
    VESK_TRY_ASSIGN(Statement journal, Statement::prepare(connection, "PRAGMA journal_mode=WAL"));
    VESK_TRY_ASSIGN(const bool row, journal.step());
    if (!row) {
        return Error::StorageFailed;
    }
    VESK_TRY_ASSIGN(const std::string mode, journal.text(0));
    if (mode != "wal") {
        return Error::StorageFailed;
    }
    return ok();
}

}  // namespace

Result<Database> Database::open(std::string path) {
    VESK_TRY_ASSIGN(Connection connection, detail::take_connection(path));
    // Runs outside a transaction, because SQLite cannot enter or leave WAL mode inside one.
    VESK_TRY(enable_write_ahead_log(connection));
    VESK_TRY(connection.execute(schema));
    // The connection stays open for the operations that follow.
    detail::keep_connection(path, connection);
    return Database(std::move(path));
}

Result<Connection> Database::connect() const {
    return detail::take_connection(path_);
}

Result<std::optional<Session>> Database::session() const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(std::optional<std::uint64_t> generation,
                    get<std::uint64_t>(connection, "generation"));
    // The generation must be present even when no identity is stored: a missing identity is a
    // normal answer, a missing generation is a failure.
    if (!generation) {
        return Error::StorageFailed;
    }
    VESK_TRY_ASSIGN(std::optional<std::string> identity, get<std::string>(connection, "identity"));
    if (!identity) {
        return std::nullopt;
    }
    return std::optional<Session>(Session{std::move(*identity), *generation});
}

Result<void> Database::check_session(const Session& session) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    return check(connection, session);
}

template <class T>
Result<T> Database::read_value(const Session& session, std::string_view key) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    // Declared after the connection and so destroyed before it: on an early return the rollback
    // runs while the connection is still held.
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(T value, required<T>(connection, key));
    transaction.rollback();
    return value;
}

// The template's body is in this source, so other sources can link only to the instances listed
// here; a further type needs its own line.
template Result<bool> Database::read_value<bool>(const Session&, std::string_view) const;
template Result<std::string> Database::read_value<std::string>(const Session&,
                                                               std::string_view) const;
template Result<std::vector<std::string>> Database::read_value<std::vector<std::string>>(
    const Session&, std::string_view) const;
template Result<model::RelayMode> Database::read_value<model::RelayMode>(const Session&,
                                                                         std::string_view) const;
template Result<model::RelayState> Database::read_value<model::RelayState>(const Session&,
                                                                           std::string_view) const;
template Result<model::ReceptionSettings> Database::read_value<model::ReceptionSettings>(
    const Session&, std::string_view) const;

Result<std::optional<model::Contact>> Database::contact(const Session& session,
                                                        std::string_view identity) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(Statement select,
                    Statement::prepare(connection, "SELECT body FROM contacts WHERE identity=?1"));
    VESK_TRY(select.bind(1, identity));
    VESK_TRY_ASSIGN(const bool row, select.step());
    if (!row) {
        transaction.rollback();
        return std::nullopt;
    }
    // The body is copied out of SQLite's buffer, so parsing does not depend on the row. A body
    // that cannot be parsed fails the call, while an unknown identity gave an empty result above.
    VESK_TRY_ASSIGN(const std::string body, select.text(0));
    VESK_TRY_ASSIGN(model::Contact contact, json::from_text<model::Contact>(body));
    transaction.rollback();
    return std::optional<model::Contact>(std::move(contact));
}

}  // namespace vesk_client_core::store

/*
 * Wraps SQLite for the store: connections, prepared statements and transactions, with SQLite
 * failures reported as Error::StorageFailed. A Connection and the kept Statements it has lent out
 * share one Handle, which owns the database and a cache of prepared statements keyed by their
 * text. Releasing a Statement returns it to that cache, and releasing a Connection passes the
 * Handle to its shelf, or drops it when there is none. Transactions run BEGIN, COMMIT and ROLLBACK
 * through the same cache and ask SQLite itself whether a transaction is still open. A Transaction
 * refers to its Connection, which must stay in place until the Transaction has ended.
 */
#include "core/store/connection.hpp"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "core/store/keeper.hpp"

namespace vesk_client_core::store {

namespace {

// With NOMUTEX SQLite does not lock the connection itself, so a connection and its statements may
// be used by one thread at a time only. With URI a name that begins with "file:" is read as a URI.
constexpr int open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long SQLite retries a locked database before the call fails as busy, which callers see as
// StorageFailed.
constexpr int busy_timeout_ms = 250;

// The statements a connection keeps prepared: more than the store has texts.
constexpr std::size_t kept_statements = 64;

}  // namespace

struct detail::Handle {
    explicit Handle(sqlite3* connection) noexcept : db(connection) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // No kept statement is in use here: a Statement that borrows one shares ownership of this
        // handle.
        for (const Prepared& kept : prepared) {
            sqlite3_finalize(kept.statement);
        }
        // A statement that was not kept may outlive the handle; close_v2 then puts off the real
        // close until that statement is finalized.
        sqlite3_close_v2(db);
    }

    // One cache entry. While in_use is set, the statement belongs to one Statement object, and a
    // second request for the same text gets a statement of its own.
    struct Prepared {
        std::string sql;
        sqlite3_stmt* statement;
        bool in_use;
    };

    sqlite3* const db;
    std::vector<Prepared> prepared;
    // Stored here and not in Connection, so that it stays with the database handle when that moves
    // to another owner.
    std::map<std::string, Connection::SuppressedThrough, std::less<>> suppressed_through;
};

// ---------------------------------------------------------------------------
// Connection

Result<Connection> Connection::open(const std::string& path) {
    // SQLite takes a NUL-terminated name: a path with a NUL in it cannot be given.
    if (path.find('\0') != std::string::npos) {
        return Error::StorageFailed;
    }
    // SQLite can return a handle even when opening fails, and that one must be closed too; it
    // stays null when there was no memory for it.
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, open_flags, nullptr);
    // Closes whatever was opened on every early return.
    Connection connection(std::make_shared<detail::Handle>(db));
    if (rc != SQLITE_OK || db == nullptr) {
        return Error::StorageFailed;
    }
    if (sqlite3_busy_timeout(db, busy_timeout_ms) != SQLITE_OK) {
        return Error::StorageFailed;
    }
    // Both settings belong to the connection and not to the database file, so each new connection
    // makes them. SQLite ignores a change of foreign_keys inside a transaction, so this has to
    // come first.
    VESK_TRY(connection.execute("PRAGMA foreign_keys=ON"));
    VESK_TRY(connection.execute("PRAGMA synchronous=FULL"));
    return connection;
}

Connection::Connection(std::shared_ptr<detail::Handle> state) noexcept : state_(std::move(state)) {}

Connection::Connection(Connection&& other) noexcept
    : state_(std::move(other.state_)), shelf_(std::move(other.shelf_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check a self-move would release the connection's own state.
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        shelf_ = std::move(other.shelf_);
    }
    return *this;
}

Connection::~Connection() {
    release();
}

// A moved-from or already released connection has no state and is left alone. Without a shelf the
// database closes once the last borrowed kept statement has gone as well.
void Connection::release() noexcept {
    if (state_ == nullptr) {
        return;
    }
    if (const std::shared_ptr<detail::Shelf> shelf = std::move(shelf_)) {
        detail::release_connection(*shelf, std::move(state_));
        return;
    }
    state_.reset();
}

sqlite3* Connection::handle() const noexcept {
    return state_->db;
}

std::map<std::string, Connection::SuppressedThrough, std::less<>>&
Connection::suppressed_through() noexcept {
    return state_->suppressed_through;
}

sqlite3* detail::database_of(const Handle& handle) noexcept {
    return handle.db;
}

// Runs every statement in the text without caching and discards rows. It stops at the first error;
// what earlier statements did is not undone here.
Result<void> Connection::execute(const char* sql) {
    if (sqlite3_exec(handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Error::StorageFailed;
    }
    return ok();
}

// True when no transaction is open.
bool Connection::autocommit() const noexcept {
    return sqlite3_get_autocommit(handle()) != 0;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE. Other statements leave the number as it
// was, so read it right after the write.
std::int64_t Connection::changes() const noexcept {
    return sqlite3_changes64(handle());
}

// ---------------------------------------------------------------------------
// Statement

Result<Statement> Statement::prepare(Connection& connection, std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Error::StorageFailed;
    }
    detail::Handle& state = *connection.state_;
    for (detail::Handle::Prepared& kept : state.prepared) {
        // The text must match byte for byte; a different space or letter case makes another entry.
        if (!kept.in_use && kept.sql == sql) {
            kept.in_use = true;
            return Statement(kept.statement, connection.state_);
        }
    }
    sqlite3_stmt* raw = nullptr;
    // Set just past the first statement. For "BEGIN;" that is the end of the text; anything after
    // the semicolon leaves it short, and the text is refused.
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(state.db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    // Without a keeper the Statement finalizes raw on release, which covers the early return
    // below.
    Statement statement(raw, nullptr);
    // An empty text prepares to no statement; more than one statement is
    // refused rather than silently cut.
    if (rc != SQLITE_OK || raw == nullptr || tail != sql.data() + sql.size()) {
        return Error::StorageFailed;
    }
    if (state.prepared.size() < kept_statements) {
        state.prepared.push_back(detail::Handle::Prepared{std::string(sql), raw, true});
        // Set only once the entry is stored: if push_back throws, the Statement still finalizes
        // raw. When the cache is full the keeper stays empty and the statement is used once.
        statement.keeper_ = connection.state_;
    }
    return statement;
}

Statement::Statement(sqlite3_stmt* statement, std::shared_ptr<detail::Handle> keeper) noexcept
    : statement_(statement), keeper_(std::move(keeper)) {}

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), keeper_(std::move(other.keeper_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        statement_ = std::exchange(other.statement_, nullptr);
        keeper_ = std::move(other.keeper_);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

// A kept statement is reset (its read ends), its bindings cleared, and it
// waits for the next use of its text; any other is finalized.
void Statement::release() noexcept {
    sqlite3_stmt* statement = std::exchange(statement_, nullptr);
    if (statement == nullptr) {
        return;
    }
    // The local keeper holds the handle until the entry is marked free, even if the connection has
    // gone meanwhile.
    if (const std::shared_ptr<detail::Handle> keeper = std::move(keeper_)) {
        sqlite3_reset(statement);
        // A reset alone keeps the bound values, which the next user of this text would inherit.
        sqlite3_clear_bindings(statement);
        // Searched by pointer, since the same text can have several entries.
        for (detail::Handle::Prepared& kept : keeper->prepared) {
            if (kept.statement == statement) {
                kept.in_use = false;
                break;
            }
        }
        return;
    }
    sqlite3_finalize(statement);
}

Result<void> Statement::bind(int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Error::StorageFailed;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away after the
    // call. Parameter indexes start at 1.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        return Error::StorageFailed;
    }
    return ok();
}

Result<void> Statement::bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(statement_, index, number) != SQLITE_OK) {
        return Error::StorageFailed;
    }
    return ok();
}

// SQLite integers are signed 64-bit. 9223372036854775808 (2^63) would turn negative in the cast,
// so it is refused.
Result<void> Statement::bind_unsigned(int index, std::uint64_t number) {
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Error::StorageFailed;
    }
    return bind(index, static_cast<std::int64_t>(number));
}

Result<bool> Statement::step() {
    switch (sqlite3_step(statement_)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            return Error::StorageFailed;
    }
}

Result<std::string> Statement::text(int column) const {
    VESK_TRY_ASSIGN(const std::string_view view, text_view(column));
    return std::string(view);
}

// The view points into SQLite's memory and ends with the next step or the statement's release;
// text() copies it. Columns count from 0. NULL and numbers are refused, not converted.
Result<std::string_view> Statement::text_view(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) {
        return Error::StorageFailed;
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (data == nullptr) {  // out of memory
        return Error::StorageFailed;
    }
    // The length is asked for after the text, so it counts the bytes of that UTF-8 form, including
    // any NUL inside.
    return std::string_view(data,
                            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    VESK_TRY_ASSIGN(std::string value, text(column));
    return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) {
        return Error::StorageFailed;
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

// SQLite gives the largest parameter index, so a text whose only parameter is ?5 yields 5.
int Statement::parameter_count() const noexcept {
    return sqlite3_bind_parameter_count(statement_);
}

// ---------------------------------------------------------------------------
// Transaction

namespace {

// Runs one statement without parameters to its end, kept prepared on the
// connection (the transaction statements run in every operation).
Result<void> run_kept(Connection& connection, std::string_view sql) {
    VESK_TRY_ASSIGN(Statement statement, Statement::prepare(connection, sql));
    for (;;) {
        VESK_TRY_ASSIGN(const bool row, statement.step());
        if (!row) {
            return ok();
        }
    }
}

}  // namespace

// Transactions do not nest: a BEGIN inside an open one fails, and the rollback here then ends the
// outer one.
Result<Transaction> Transaction::begin(Connection& connection, const char* sql) {
    if (!run_kept(connection, sql)) {
        // BEGIN may fail after opening nothing; roll back whatever it left.
        if (!connection.autocommit()) {
            (void)run_kept(connection, "ROLLBACK");
        }
        return Error::StorageFailed;
    }
    return Transaction(connection);
}

// Takes the write lock at once, so a competing writer shows up here and not at a later write.
Result<Transaction> Transaction::immediate(Connection& connection) {
    return begin(connection, "BEGIN IMMEDIATE");
}

// Takes no lock until the first read or write, so that statement may be the one to fail as busy.
Result<Transaction> Transaction::deferred(Connection& connection) {
    return begin(connection, "BEGIN DEFERRED");
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
    rollback();
}

Result<void> Transaction::commit() {
    // Cleared first because every outcome is settled below; the destructor must not roll back
    // again.
    open_ = false;
    const bool committed = run_kept(*connection_, "COMMIT").has_value();
    // A COMMIT that fails as busy leaves the transaction open, so it is rolled back.
    if (!connection_->autocommit()) {
        (void)run_kept(*connection_, "ROLLBACK");
        return Error::StorageFailed;
    }
    // COMMIT failed and SQLite has already ended the transaction by itself.
    if (!committed) {
        return Error::StorageFailed;
    }
    return ok();
}

void Transaction::rollback() noexcept {
    if (open_) {
        open_ = false;
        // Some errors make SQLite roll back on its own; a second ROLLBACK would only fail.
        if (!connection_->autocommit()) {
            (void)run_kept(*connection_, "ROLLBACK");
        }
    }
}

// Takes a single step, enough for a statement that returns no rows.
Result<void> execute_with_text(Connection& connection, std::string_view sql,
                               std::string_view parameter) {
    VESK_TRY_ASSIGN(Statement statement, Statement::prepare(connection, sql));
    VESK_TRY(statement.bind(1, parameter));
    VESK_TRY(statement.step());
    return ok();
}

// Reads from the statement's current position to its end. One value that is not text fails the
// whole call, and the texts gathered so far are dropped.
Result<std::vector<std::string>> first_column_texts(Statement& statement) {
    std::vector<std::string> out;
    for (;;) {
        VESK_TRY_ASSIGN(const bool row, statement.step());
        if (!row) {
            return out;
        }
        VESK_TRY_ASSIGN(std::string text, statement.text(0));
        out.push_back(std::move(text));
    }
}

}  // namespace vesk_client_core::store

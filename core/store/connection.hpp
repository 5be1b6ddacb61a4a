#pragma once

// Small owners of SQLite handles: a connection opened the one way every store
// operation opens it, a prepared statement with checked column reads, and a
// transaction that rolls back unless it was committed. A connection keeps the
// statements prepared on it (a few dozen, by their text) for its next
// operations; a statement in use is never handed out twice.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vesk_client_core::store {

class Connection;

namespace detail {
struct Shelf;
// The SQLite connection with the statements kept prepared on it; shared by
// the Connection and the Statements in use on it, closed with the last of
// them.
struct Handle;
Result<Connection> take_connection(const std::string& path);
void keep_connection(const std::string& path, Connection& connection);
void release_connection(Shelf& shelf, std::shared_ptr<Handle> handle) noexcept;
sqlite3* database_of(const Handle& handle) noexcept;
}  // namespace detail

// One connection to the database file, used by one thread at a time. A
// connection taken from the cache of its path (core/store/keeper.hpp) goes
// back to it when released.
class Connection {
  public:
    // Opens (creating when absent) the file read-write with URI names and no
    // per-connection mutex, a 250 ms busy timeout, foreign keys on and
    // synchronous FULL. Any failure is StorageFailed.
    static Result<Connection> open(const std::string& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of static statements without parameters.
    Result<void> execute(const char* sql);
    // Whether no transaction is open.
    bool autocommit() const noexcept;
    // Rows changed by the latest INSERT, UPDATE or DELETE.
    std::int64_t changes() const noexcept;

    sqlite3* handle() const noexcept;

    // Where the notification rows of a peer were last all suppressed on this
    // connection: every row of the peer up to `rowid` (the row whose id is
    // `id`) was suppressed then, under `generation` (core/store/peer_suppression.hpp).
    // Kept with the connection, so with the file it has open, for as long as it stays open.
    struct SuppressedThrough {
        std::uint64_t generation = 0;
        std::int64_t rowid = 0;
        std::string id;
    };
    std::map<std::string, SuppressedThrough, std::less<>>& suppressed_through() noexcept;

  private:
    friend class Statement;
    friend Result<Connection> detail::take_connection(const std::string& path);
    friend void detail::keep_connection(const std::string& path, Connection& connection);

    explicit Connection(std::shared_ptr<detail::Handle> state) noexcept;
    void release() noexcept;

    std::shared_ptr<detail::Handle> state_;
    std::shared_ptr<detail::Shelf> shelf_;
};

// One prepared statement of static text; values are bound, never spliced.
class Statement {
  public:
    static Result<Statement> prepare(Connection& connection, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, std::int64_t number);
    // An unsigned value bound as a signed 64-bit integer; above 2^63 - 1 it is
    // StorageFailed.
    Result<void> bind_unsigned(int index, std::uint64_t number);

    // True when a row is ready, false when the statement is done.
    Result<bool> step();

    // Columns are numbered from 0. A column of another type is StorageFailed.
    Result<std::string> text(int column) const;
    // The text where SQLite holds it: valid until the next step or reset.
    Result<std::string_view> text_view(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> integer(int column) const;

    int parameter_count() const noexcept;

  private:
    Statement(sqlite3_stmt* statement, std::shared_ptr<detail::Handle> keeper) noexcept;
    void release() noexcept;

    sqlite3_stmt* statement_ = nullptr;
    // The connection that keeps the statement prepared once it is done with;
    // none for one that is finalized then.
    std::shared_ptr<detail::Handle> keeper_;
};

// The one transaction of an operation. Leaving without commit rolls back
// whatever is open, ignoring a failure of that rollback.
class Transaction {
  public:
    // "BEGIN IMMEDIATE": the write lock at once, waiting up to the busy timeout.
    static Result<Transaction> immediate(Connection& connection);
    // "BEGIN DEFERRED": one consistent view for the reads that follow.
    static Result<Transaction> deferred(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Connection& connection() const noexcept { return *connection_; }

    // "COMMIT"; when the connection is still inside a transaction afterwards,
    // "ROLLBACK" and StorageFailed. Any commit failure is StorageFailed.
    Result<void> commit();
    // Ends a reading transaction (or an abandoned write) by rolling back.
    void rollback() noexcept;

  private:
    explicit Transaction(Connection& connection) noexcept : connection_(&connection) {}
    static Result<Transaction> begin(Connection& connection, const char* sql);
    Connection* connection_;
    bool open_ = true;
};

// Runs one statement whose only parameter ?1 is the given text.
Result<void> execute_with_text(Connection& connection, std::string_view sql,
                               std::string_view parameter);

// Steps the statement to its end: the text of column 0 of every row, in order.
Result<std::vector<std::string>> first_column_texts(Statement& statement);

}  // namespace vesk_client_core::store

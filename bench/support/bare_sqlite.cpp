/*
 * Runs SQL over one SQLite connection and ends the process with a message on standard error when a
 * checked call fails. Statements are prepared once, kept in a list that the connection owns, and
 * reused: a run binds, steps to the end and resets. MessageRows uses this to write one message
 * between BEGIN and COMMIT. It holds a reference and raw statement pointers, so the BareSqlite
 * must outlive it and must not be finalized while it still writes.
 */
#include "bench/support/bare_sqlite.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk_bench {

namespace {

// A failed open normally still leaves a handle that holds the error text; it is null only when
// SQLite could not allocate one.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    std::fprintf(stderr, "bare SQLite: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "");
    std::exit(1);
}

}  // namespace

BareSqlite::BareSqlite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail(db_, "open");
    }
    sqlite3_busy_timeout(db_, 250);
    exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL");
}

BareSqlite::~BareSqlite() {
    // Statements go first, because sqlite3_close_v2 keeps a connection alive for as long as one of
    // them is left.
    finalize();
    sqlite3_close_v2(db_);
}

void BareSqlite::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db_, sql);
    }
}

sqlite3_stmt* BareSqlite::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail(db_, sql);
    }
    statements_.push_back(statement);
    return statement;
}

void BareSqlite::run(sqlite3_stmt* statement, std::initializer_list<std::string_view> texts) {
    int i = 1;
    for (std::string_view text : texts) {
        // SQLITE_STATIC binds without copying, so the texts must stay alive until the bindings are
        // cleared below. Temporaries in the caller's argument list do, since they last until the
        // call returns.
        sqlite3_bind_text(statement, i++, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
    }
    if (rc != SQLITE_DONE) {
        fail(db_, sqlite3_sql(statement));
    }
    // A reset alone keeps the bindings, which would then point at texts that are gone.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

std::size_t BareSqlite::read_all(sqlite3_stmt* statement) {
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            const std::string copy(text != nullptr ? text : "",
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
            bytes += copy.size();
        }
    }
    sqlite3_reset(statement);
    return bytes;
}

void BareSqlite::finalize() {
    for (sqlite3_stmt* statement : statements_) {
        sqlite3_finalize(statement);
    }
    statements_.clear();
}

MessageRows::MessageRows(BareSqlite& sqlite)
    : sqlite_(sqlite),
      begin_(sqlite.prepare("BEGIN IMMEDIATE")),
      message_(sqlite.prepare("INSERT INTO messages(peer,id,sent,body) VALUES(?1,?2,?3,?4)")),
      conversation_(sqlite.prepare(
          "INSERT INTO conversations(peer,body) VALUES(?1,?2) ON CONFLICT(peer) DO UPDATE SET "
          "body=excluded.body")),
      notification_(sqlite.prepare(
          "INSERT INTO notifications VALUES(?1,?2,?3,'pending') ON CONFLICT DO NOTHING")),
      revision_(sqlite.prepare("UPDATE meta SET value=?1 WHERE key='revision'")),
      commit_(sqlite.prepare("COMMIT")) {}

void MessageRows::write(const Row& row) {
    // IMMEDIATE takes the write lock here, so waiting for another writer happens before the first
    // insert.
    sqlite_.run(begin_);
    sqlite_.run(message_, {row.peer, row.id, row.sent, row.body});
    sqlite_.run(conversation_, {row.peer, row.conversation});
    if (!row.notification.empty()) {
        sqlite_.run(notification_, {row.notification, row.peer, row.id});
    }
    // The counter is raised first, so the first write stores "1000001".
    sqlite_.run(revision_, {std::to_string(++revision_value_)});
    sqlite_.run(commit_);
}

}  // namespace vesk_bench

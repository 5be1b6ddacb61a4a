/*
 * Lets store tests prepare and inspect a database file beside the store itself. RawDb talks to
 * SQLite directly and turns most SQL errors into recorded test failures, after which the test goes
 * on. set_up uses it to write the meta rows of an identity, and dump uses it to turn the file's
 * content into comparable text. The file needs its tables before set_up runs, so StoreTest opens
 * the store first.
 */
#include "tests/support/store_fixture.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/crypto/codec.hpp"
#include "core/store/keeper.hpp"

namespace vesk_client_core::store::testing {

RawDb::RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
    }
    // The store may hold a lock on the same file; SQLite retries for up to 5000 ms before it
    // reports busy.
    sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() {
    sqlite3_close_v2(db_);
}

bool RawDb::exec(const std::string& sql, bool may_fail) {
    char* message = nullptr;
    const bool done = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!done && !may_fail) {
        ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    // SQLite allocates the message, so it is freed here; on success it is null and the call does
    // nothing.
    sqlite3_free(message);
    return done;
}

// An error while stepping is recorded, and the rows read up to then are still returned.
std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        return out;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            // A null column and the text "NULL" look the same in the result.
            row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_finalize(statement);
    return out;
}

// With no row this records a failure and returns an empty string.
std::string RawDb::scalar(const std::string& sql) {
    const auto result = rows(sql);
    if (result.empty() || result[0].empty()) {
        ADD_FAILURE() << sql << ": no row";
        return {};
    }
    return result[0][0];
}

// SQLite cannot bind a table name as a parameter, so it is joined into the statement.
std::int64_t RawDb::count(const std::string& table) {
    return std::stoll(scalar("SELECT COUNT(*) FROM " + table));
}

// Gives nullopt when the key has no row, which differs from a row whose value is null: that one
// gives "NULL".
std::optional<std::string> RawDb::meta(std::string_view key) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key=?1", -1, &statement, nullptr);
    // The length is passed because a string_view need not end in a zero byte, and SQLITE_TRANSIENT
    // makes SQLite take its own copy.
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        value = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(statement);
    return value;
}

// An existing row for the key is replaced, so callers need not erase it first.
void RawDb::set_meta(std::string_view key, std::string_view value) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)", -1, &statement,
                       nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_DONE) {
        ADD_FAILURE() << "set_meta " << key << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_finalize(statement);
}

// Erasing a key that has no row changes nothing and records no failure.
void RawDb::erase_meta(std::string_view key) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "DELETE FROM meta WHERE key=?1", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

std::string key(int seed) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the value modulo 256. Seed 1 starts with 32, 39, 46; seed 900 starts with
        // 27901, which becomes 253.
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + static_cast<int>(i) * 7 + 1);
    }
    return crypto::encode(bytes);
}

Session set_up(const std::string& path, const Setup& setup) {
    RawDb raw(path);
    // Takes the write lock at the start, so another connection sees either none of the rows or the
    // whole set.
    raw.exec("BEGIN IMMEDIATE");
    raw.set_meta("identity", json::to_text(setup.identity).value());
    raw.set_meta("generation", json::to_text(setup.generation).value());
    raw.set_meta("settings", json::to_text(setup.settings).value());
    raw.set_meta("origins", json::to_text(setup.origins).value());
    raw.set_meta("relayMode", json::to_text(setup.relay_mode).value());
    raw.set_meta("relayState", json::to_text(setup.relay_state).value());
    raw.set_meta("receptionReady", json::to_text(setup.reception_ready).value());
    // The literal is already JSON text, like the converted values above.
    raw.set_meta("migrationComplete", "true");
    raw.set_meta("migrationVerified", "true");
    raw.exec("COMMIT");
    return Session{setup.identity, setup.generation};
}

std::string dump(const std::string& path) {
    RawDb raw(path);
    std::ostringstream out;
    for (const char* table : {"meta", "contacts", "conversations", "messages", "diagnostics",
                              "notification_receipts", "notifications", "sqlite_sequence"}) {
        out << "[" << table << "]\n";
        // Sorting by the first column keeps the order of rows steady, so two dumps can be compared
        // as strings.
        for (const auto& row : raw.rows(std::string("SELECT * FROM ") + table + " ORDER BY 1")) {
            for (const auto& column : row) {
                out << column << '|';
            }
            out << '\n';
        }
    }
    return out.str();
}

// Aborts instead of recording a failure, since the fixtures call it while building members and
// there is no Database to return.
Database open_store(const std::string& path) {
    auto opened = Database::open(path);
    if (!opened) {
        std::fprintf(stderr, "cannot open the store at %s\n", path.c_str());
        std::abort();
    }
    return *std::move(opened);
}

// The final false marks the message as not sent by the store's user; sent passes true in the same
// place.
model::Message received(const std::string& from, const std::string& to, std::string id,
                        std::string content, json::Value timestamp) {
    return model::Message{std::move(id), std::move(content), from, to, std::move(timestamp), false};
}

model::Message sent(const std::string& from, const std::string& to, std::string id,
                    std::string content, json::Value timestamp) {
    return model::Message{std::move(id), std::move(content), from, to, std::move(timestamp), true};
}

std::string describe(Error error) {
    return std::string(error::display(error));
}

// The members are built in their declared order: the directory, the opened store, then the rows
// that set_up writes into it.
StoreTest::StoreTest()
    : path(dir.file("vesk-client.db")),
      db(open_store(path)),
      session(set_up(path)),
      me(session.identity) {}

StoreTest::~StoreTest() {
    release_keeper(path);
}

void StoreTest::add_contact(const std::string& peer, std::optional<std::string> name) {
    // The id uses the first six characters of the peer, so peers that share those characters get
    // the same contact id. key(900) serves as the contact's second key.
    model::Contact contact{"contact-" + peer.substr(0, 6), peer, key(900), std::move(name), 1.0};
    ASSERT_TRUE(Succeeds(db.put_contact(session, contact)));
}

}  // namespace vesk_client_core::store::testing

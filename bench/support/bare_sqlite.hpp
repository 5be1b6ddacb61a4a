#pragma once

// A plain SQLite connection with the store's pragmas, for the benchmarks'
// set-ups and floors: prepared statements that live as long as it does, texts
// bound to them, no checks beyond SQLite's own. A failure ends the program.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_bench {

class BareSqlite {
  public:
    // Opens the existing file read-write with a 250 ms busy timeout, foreign
    // keys on and synchronous FULL.
    explicit BareSqlite(const std::string& path);
    ~BareSqlite();
    BareSqlite(const BareSqlite&) = delete;
    BareSqlite& operator=(const BareSqlite&) = delete;

    void exec(const char* sql);
    // Finalized with the connection (or by finalize).
    sqlite3_stmt* prepare(const char* sql);
    // Binds texts to ?1.. and runs the statement to its end.
    void run(sqlite3_stmt* statement, std::initializer_list<std::string_view> texts = {});
    // Steps through every row, copying its text columns; the bytes copied.
    std::size_t read_all(sqlite3_stmt* statement);
    void finalize();

  private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// The rows that storing one message writes, in one durable transaction: the
// message, its conversation summary, the notification row of a received one
// and the revision; the texts made beforehand.
class MessageRows {
  public:
    struct Row {
        std::string peer, id, sent, body, conversation;
        std::string notification;  // the notification id; empty for none
    };

    explicit MessageRows(BareSqlite& sqlite);
    void write(const Row& row);

  private:
    BareSqlite& sqlite_;
    sqlite3_stmt* begin_;
    sqlite3_stmt* message_;
    sqlite3_stmt* conversation_;
    sqlite3_stmt* notification_;
    sqlite3_stmt* revision_;
    sqlite3_stmt* commit_;
    std::uint64_t revision_value_ = 1'000'000;
};

}  // namespace vesk_bench

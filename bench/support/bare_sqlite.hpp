#pragma once

// A plain SQLite connection with the store's pragmas, for the benchmarks'
// set-ups and floors: prepared statements that live as long as it does, texts
// bound to them, no checks beyond SQLite's own. A failure ends the program.

#include <sqlite3.h>

#include <cstddef>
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

}  // namespace vesk_bench

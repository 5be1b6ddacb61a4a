#pragma once

// Test support for the store: temporary directories, a raw SQLite connection
// that is independent of the store's own guards, a set-up written straight
// into `meta`, and a fixture with an opened, set-up store.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/model.hpp"
#include "core/value/result.hpp"
#include "core/store/database.hpp"
#include "tests/support/temp_dir.hpp"

struct sqlite3;

namespace vesk_client_core::error {

// Failures print as their display texts in test messages.
inline void PrintTo(Error error, std::ostream* out) {
    *out << '"' << display(error) << '"';
}

}  // namespace vesk_client_core::error

namespace vesk_client_core::store::testing {

using TempDir = vesk_client_core::test_support::TempDir;

// A plain SQLite connection. Failures are reported as test failures.
class RawDb {
  public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs a batch; true when it succeeded (a failure is recorded unless
    // expected).
    bool exec(const std::string& sql, bool may_fail = false);
    // Every row of a query, each column as text ("NULL" for null).
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    // The first column of the first row.
    std::string scalar(const std::string& sql);
    std::int64_t count(const std::string& table);

    std::optional<std::string> meta(std::string_view key);
    void set_meta(std::string_view key, std::string_view value);
    void erase_meta(std::string_view key);

    sqlite3* handle() const noexcept { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// A canonical base64url 32-byte key, distinct for each seed.
std::string key(int seed);

// What an identity's first set-up leaves in `meta`.
struct Setup {
    std::string identity = key(1);
    std::uint64_t generation = 1;
    model::ReceptionSettings settings{true, true, model::NotificationContent::Preview};
    std::vector<std::string> origins{"relay.example:7000"};
    model::RelayMode relay_mode = model::RelayMode::Configured;
    model::RelayState relay_state{};
    bool reception_ready = true;
};

// Writes the set-up's meta rows in one transaction and returns its session.
Session set_up(const std::string& path, const Setup& setup = {});

// Every row of every table (and the AUTOINCREMENT counters) as text: equal
// dumps mean an unchanged file.
std::string dump(const std::string& path);

// Opens the store at the path; a failure fails the test program.
Database open_store(const std::string& path);

// A message received from `from` by `to`.
model::Message received(const std::string& from, const std::string& to, std::string id,
                        std::string content, json::Value timestamp);
// A message the user `from` sent to `to`.
model::Message sent(const std::string& from, const std::string& to, std::string id,
                    std::string content, json::Value timestamp);

std::string describe(Error error);

template <class T>
std::optional<Error> error_of(const Result<T>& result) {
    return result ? std::nullopt : std::optional<Error>(result.error());
}

// The value of a result that should have one; a failure is recorded and gives
// a default value.
template <class T>
T value_of(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << "failed with \"" << describe(result.error()) << "\"";
        return T{};
    }
    return std::move(result).value();
}

template <class T>
::testing::AssertionResult Succeeds(const Result<T>& result) {
    if (result) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "failed with \"" << describe(result.error()) << "\"";
}

template <class T>
::testing::AssertionResult Fails(const Result<T>& result, Error expected) {
    if (result) {
        return ::testing::AssertionFailure()
               << "succeeded, expected \"" << describe(expected) << "\"";
    }
    if (result.error() != expected) {
        return ::testing::AssertionFailure() << "failed with \"" << describe(result.error())
                                             << "\", expected \"" << describe(expected) << "\"";
    }
    return ::testing::AssertionSuccess();
}

// An opened store set up with the default Setup in a temporary directory.
class StoreTest : public ::testing::Test {
  protected:
    StoreTest();
    ~StoreTest() override;

    // Records a contact for the peer through the store.
    void add_contact(const std::string& peer, std::optional<std::string> name);

    TempDir dir;
    std::string path;
    Database db;
    Session session;
    std::string me;  // the own identity
};

}  // namespace vesk_client_core::store::testing

// The withdrawal of suppressed notifications, which every notification pass
// repeats for every suppressed row the store keeps.
//
// For stores of 20,000 and 100,000 suppressed rows it times the adapter's
// withdrawal (one blocking task over one store connection for all the ids)
// against the one-by-one way (a blocking task and a fresh connection per id,
// the interface's default), and a whole pass with one pending notification
// besides, next to the pass's 10-second budget. The platform layer is the
// fake of the core's tests, which answers at once, as the real layer answers
// the removal of an id it does not hold. Only ratios within this run mean
// anything on a shared machine.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/codec.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/notifications/apple.hpp"
#include "core/value/record.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/keeper.hpp"
#include "core/relay/transport.hpp"
#include "tests/support/fake_platform.hpp"

namespace {

using namespace vesk_client_core;
using Clock = std::chrono::steady_clock;
using notifications::apple::AppleNotifications;

// Ends the process with status 1 wherever it is called, so the helpers below need no error path of
// their own.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "notifications_bench: %s\n", what);
    std::exit(1);
}

// Takes the result by value so that the value can be moved out of it, which also works for types
// that can't be copied.
template <class T>
T must(Result<T> result, const char* what) {
    if (!result) {
        die(what);
    }
    return std::move(result).value();
}

void must(const Result<void>& result, const char* what) {
    if (!result) {
        die(what);
    }
}

// Makes a repeatable 32-byte key text: byte i is seed * 31 + i * 7 + 1, cut to eight bits. Seed 1
// starts 32, 39, 46 and seed 2 starts 63, 70, 77, so the two parties differ and every run uses the
// same keys.
std::string key(int seed) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + static_cast<int>(i) * 7 + 1);
    }
    return crypto::encode(bytes);
}

// Runs every statement in the text, separated by semicolons, which reset_pending relies on. The
// message is read from the same connection that failed.
void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        die(sqlite3_errmsg(db));
    }
}

class NoVisibility final : public reception::Visibility {
  public:
    std::optional<std::string> visible_peer() const override { return std::nullopt; }
};

// A set-up store with `suppressed` suppressed rows and one received message
// whose notification a pass submits.
struct Fixture {
    std::filesystem::path dir;
    std::string path;
    store::Database db;
    store::Session session;
    std::vector<std::string> ids;
    std::string pending;

    // Releases the keeper before the directory goes. The error_code overload reports a failed
    // removal without throwing, as a destructor must not throw.
    ~Fixture() {
        store::release_keeper(path);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Makes the received message's notification pending again.
    void reset_pending() const {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // Waits up to five seconds for a lock held by another connection instead of failing at
        // once as busy.
        sqlite3_busy_timeout(db, 5000);
        // Without this, a later round would start from the state the previous pass left, and the
        // check for exactly one submission could fail.
        exec(db, "UPDATE notifications SET state='pending' WHERE id='" + pending +
                     "'; DELETE FROM notification_receipts; DELETE FROM diagnostics");
        sqlite3_close(db);
    }
};

std::unique_ptr<Fixture> make_store(int suppressed) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vesk-notifications-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so from here on pattern is the name of
    // the new directory.
    if (mkdtemp(pattern.data()) == nullptr) {
        die("mkdtemp");
    }
    const std::string path = pattern + "/vesk-client.db";
    // Must come before the raw connection below, which inserts into the meta table without
    // creating it.
    store::Database db = must(store::Database::open(path), "open");
    const std::string me = key(1);
    const std::string peer = key(2);
    {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        exec(raw, "BEGIN");
        const auto meta = [&](const char* name, const std::string& value) {
            exec(raw,
                 std::string("INSERT OR REPLACE INTO meta VALUES('") + name + "','" + value + "')");
        };
        meta("identity", json::to_text(me).value());
        // Has to agree with the generation in the session built below, just as the identity row
        // has to hold the same key.
        meta("generation", "1");
        meta("origins", R"(["relay.example:7000"])");
        meta("relayMode", R"("configured")");
        meta("relayState", json::to_text(model::RelayState{}).value());
        meta("settings", json::to_text(model::ReceptionSettings{
                             true, true, model::NotificationContent::Preview}).value());
        meta("receptionReady", "true");
        exec(raw, "COMMIT");
        sqlite3_close(raw);
    }
    const store::Session session{me, 1};
    must(db.receive(session,
                    model::Message{"m-pending", "still shown", peer, me, json::Value(1), false},
                    std::nullopt),
         "receive");
    // The members are filled in order, and the pending id is read while the received message's
    // notification is the one in the store. A single owner matters: the destructor deletes the
    // directory, so a second copy would delete it too.
    auto fixture = std::unique_ptr<Fixture>(
        new Fixture{pattern,
                    path,
                    db,
                    session,
                    {},
                    must(db.pending_notifications(session), "pending").front()});
    {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        // The recursive query counts from 1 up to the requested number, so 20,000 gives
        // suppressed-1 to suppressed-20000 in one statement and thus one transaction. It yields at
        // least one row, so a request for 0 would end at the size check below.
        exec(raw, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" +
                      std::to_string(suppressed) +
                      ") INSERT INTO notifications(id,peer,message_id,state) SELECT "
                      "'suppressed-'||i,'" +
                      peer + "','m-pending','suppressed' FROM k");
        sqlite3_close(raw);
    }
    fixture->ids = must(db.suppressed_notifications(session), "suppressed");
    if (fixture->ids.size() != static_cast<std::size_t>(suppressed)) {
        die("suppressed rows");
    }
    return fixture;
}

// Median of `count` timed runs of `body` (milliseconds); `prepare` runs
// untimed before each.
double median_ms(int count, const std::function<void()>& body,
                 const std::function<void()>& prepare = {}) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        if (prepare) {
            prepare();
        }
        // The clock starts after the preparation, which therefore never counts.
        const auto start = Clock::now();
        body();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Only the middle element needs its sorted place. Five samples give index 2, the third
    // smallest; a single sample is its own median. The count must be at least 1.
    std::nth_element(samples.begin(), samples.begin() + count / 2, samples.end());
    return samples[static_cast<std::size_t>(count / 2)];
}

struct Line {
    int rows;
    double one_task_ms;
    double per_id_ms;
    double pass_ms;
};

}  // namespace

int main() {
    runtime::Runtime runtime;
    testing::FakePlatform& platform = testing::fake_platform();
    const auto visibility = std::make_shared<NoVisibility>();
    std::vector<Line> lines;
    for (const int rows : {20'000, 100'000}) {
        const auto f = make_store(rows);
        const AppleNotifications system(f->db, f->session);
        // The larger store gets fewer rounds to keep the run short; both counts are odd, so the
        // median is a real middle sample.
        const int rounds = rows >= 100'000 ? 3 : 5;
        // An hour's budget keeps the deadline from cutting a withdrawal short while it is being
        // measured.
        const auto unbounded = [] {
            return transport::Operation::with_budget(std::chrono::hours(1));
        };
        const auto clear_log = [&] { platform.reset(); };
        Line line{rows, 0, 0, 0};
        line.one_task_ms = median_ms(
            rounds,
            [&] {
                const auto operation = unbounded();
                must(runtime.block_on(system.withdraw(f->ids, operation)), "withdraw");
            },
            clear_log);
        line.per_id_ms = median_ms(
            rows >= 100'000 ? 1 : 3,
            [&] {
                const auto operation = unbounded();
                // The qualified name bypasses virtual dispatch, so this runs the interface's
                // default and not the adapter's override, on the same object and ids.
                must(runtime.block_on(system.NotificationSystem::withdraw(f->ids, operation)),
                     "withdraw one by one");
            },
            clear_log);
        line.pass_ms = median_ms(
            rounds,
            [&] {
                // Unlike the two withdrawals, the pass runs under its real budget.
                const auto operation = transport::Operation::with_budget(std::chrono::seconds(10));
                must(runtime.block_on(AppleNotifications::dispatch(f->db, f->session, visibility,
                                                                   operation, std::nullopt)),
                     "pass");
                // Shows that the timed pass did reach the pending notification. The count covers
                // this run alone because the preparation resets the platform first.
                if (platform.count(testing::PlatformFunction::Submit) != 1) {
                    die("the pending notification was not submitted");
                }
            },
            [&] {
                clear_log();
                f->reset_pending();
            });
        lines.push_back(line);
        // Progress goes to the error stream, leaving the table alone on standard output.
        std::fprintf(stderr, "measured %d suppressed rows\n", rows);
    }

    std::printf("Withdrawal of suppressed notifications (median milliseconds)\n\n");
    std::printf("%-11s %12s %12s %8s   %s\n", "suppressed", "one task", "per id", "ratio",
                "whole pass (budget 10,000 ms)");
    for (const Line& l : lines) {
        // The ratio is the one-by-one time over the single-task time: 50 ms against 10 ms prints
        // 5.0, and above 1 the single task is faster.
        std::printf("%-11d %12.1f %12.1f %8.1f   %.1f\n", l.rows, l.one_task_ms, l.per_id_ms,
                    l.per_id_ms / l.one_task_ms, l.pass_ms);
    }
    return 0;
}

// Store operations against a bare SQLite floor, in one run.
//
// For stores of 1,000, 10,000 and 100,000 messages over 100 peers it times
// `receive` of one new message (also from the peer whose conversation is on
// screen, which suppresses the peer's notification rows: from each peer in
// turn, and from one peer only, as in an open chat), `record_sent`,
// `mark_read` and `snapshot`, each next to the same rows written or read with
// plain SQLite on one open connection (prepared statements, bodies made
// beforehand): the ratio is what the store adds (taking a connection, session
// test, JSON, sorting). Store and floor alternate sample by sample, and the
// figure is the median of the ratios of the pairs. It then times the
// operations with the connections kept per path (what Database::open sets up)
// and with a connection opened and closed by every operation, alternating the
// two in rounds. Only ratios within this run mean anything on a shared machine.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/bare_sqlite.hpp"
#include "bench/support/raw_history.hpp"
#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
#include "core/store/keeper.hpp"
#include "core/value/model.hpp"

namespace {

using namespace vesk_client_core;
using Clock = std::chrono::steady_clock;
using vesk_bench::numbered_message;
using vesk_bench::seeded_key;

// Message number n belongs to peer n % 100, both in the set-up and in the operations. The printed
// headings spell out "100 peers", so a change here has to be made there too.
constexpr int peer_count = 100;

// Ends the whole run on the first failure, so that a failed operation cannot enter the figures as
// a fast sample. Callers rely on it not returning: they use the checked value straight afterwards.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "store_bench: %s\n", what);
    std::exit(1);
}

// A plain connection with the store's pragmas, used for the set-up and the floor.
using Raw = vesk_bench::BareSqlite;

// Filled by position in make_store, so the order of the fields matters. The destructor deletes the
// directory, which is why the fixture is held by a unique_ptr and handed round by reference: a
// copy would delete the database under the other.
struct Fixture {
    std::filesystem::path dir;
    std::string path;
    store::Database db;
    store::Session session;
    std::vector<std::string> peers;
    std::uint64_t next = 0;  // ids of new messages

    ~Fixture() {
        // The connections kept for this path are given up before the database file is deleted. The
        // error_code overload keeps a failed removal from throwing out of the destructor.
        store::release_keeper(path);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

store::Database open(const std::string& path) {
    auto opened = store::Database::open(path);
    if (!opened) {
        die("Database::open");
    }
    return *std::move(opened);
}

std::filesystem::path temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable, and after
    // the call it holds the name of the directory that was made.
    if (mkdtemp(pattern.data()) == nullptr) {
        die("mkdtemp");
    }
    return pattern;
}

// A set-up store with `messages` rows spread over the peers, written directly.
std::unique_ptr<Fixture> make_store(std::size_t messages) {
    const std::filesystem::path dir = temp_dir();
    const std::string path = (dir / "vesk-client.db").string();
    store::Database db = open(path);
    const std::string me = seeded_key(1);
    std::vector<std::string> peers;
    for (int p = 0; p < peer_count; ++p) {
        peers.push_back(seeded_key(100 + p));
    }
    {
        Raw raw(path);
        raw.exec("BEGIN");
        sqlite3_stmt* meta = raw.prepare("INSERT OR REPLACE INTO meta VALUES(?1,?2)");
        raw.run(meta, {"identity", json::to_text(me).value()});
        raw.run(meta, {"generation", "1"});
        raw.run(meta, {"origins", R"(["relay.example:7000"])"});
        raw.run(meta, {"relayMode", R"("configured")"});
        raw.run(meta, {"relayState", json::to_text(model::RelayState{}).value()});
        raw.run(meta,
                {"settings", json::to_text(model::ReceptionSettings{
                                               true, true, model::NotificationContent::Preview})
                                 .value()});
        raw.run(meta, {"receptionReady", "true"});
        vesk_bench::write_contacts(raw, peers);
        vesk_bench::write_history(raw, me, peers, 0, messages);
        raw.finalize();
        raw.exec("COMMIT");
    }
    return std::unique_ptr<Fixture>(
        new Fixture{dir, path, db, store::Session{me, 1}, peers, messages});
}

// Median of `count` timed runs of `body` (microseconds); `prepare` runs
// untimed before each.
double median_us(int count, const std::function<void()>& body,
                 const std::function<void()>& prepare = {}) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (prepare) {
            prepare();
        }
        const auto start = Clock::now();
        body();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Only the middle element has to be in its sorted place, so a full sort is not needed. For 25
    // samples that is index 12, the 13th smallest. `count` must be at least 1, or there is no
    // element to return.
    std::nth_element(samples.begin(), samples.begin() + count / 2, samples.end());
    return samples[static_cast<std::size_t>(count / 2)];
}

// The result is a temporary of the calling expression, so freeing it, for instance a whole
// snapshot, falls inside the timed body along with producing it.
template <class T>
void must(const Result<T>& result, const char* what) {
    if (!result) {
        die(what);
    }
}

struct Ops {
    Fixture& f;

    model::Message fresh(bool sent) {
        const std::uint64_t n = f.next++;
        return numbered_message(f.session.identity, f.peers[n % peer_count], n, sent);
    }
    void receive() { must(f.db.receive(f.session, fresh(false), std::nullopt), "receive"); }
    void receive_open() {
        const model::Message message = fresh(false);
        must(f.db.receive(f.session, message, std::string_view(message.from)), "receive");
    }
    // A stream of messages into the one conversation on screen.
    void receive_open_one() {
        const std::uint64_t n = f.next++;
        must(f.db.receive(f.session, numbered_message(f.session.identity, f.peers[0], n, false),
                          std::string_view(f.peers[0])),
             "receive");
    }
    void record_sent() { must(f.db.record_sent(f.session, fresh(true)), "record_sent"); }
    void mark_read() { must(f.db.mark_read(f.session, f.peers[0]), "mark_read"); }
    // What mark_read has to undo: an unread message with a pending notification.
    void unread_first_peer() {
        const std::uint64_t n = f.next++;
        must(f.db.receive(f.session, numbered_message(f.session.identity, f.peers[0], n, false),
                          std::nullopt),
             "receive");
    }
    void snapshot() { must(f.db.snapshot(f.session), "snapshot"); }
    void revision() { must(f.db.revision(f.session), "revision"); }
};

// The same rows with plain SQLite on one open connection.
struct Floor {
    Fixture& f;
    // Members are initialised in the order they are declared, so `raw` has to stay after `f`,
    // whose path it opens, and before the statements and `rows`, which are prepared on it.
    Raw raw{f.path};
    sqlite3_stmt* begin_immediate = raw.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* begin_deferred = raw.prepare("BEGIN DEFERRED");
    sqlite3_stmt* commit = raw.prepare("COMMIT");
    sqlite3_stmt* rollback = raw.prepare("ROLLBACK");
    vesk_bench::MessageRows rows{raw};
    sqlite3_stmt* upsert_conversation = raw.prepare(
        "INSERT INTO conversations(peer,body) VALUES(?1,?2) ON CONFLICT(peer) DO UPDATE SET "
        "body=excluded.body");
    // The state test leaves rows that are already suppressed untouched, so only the pending ones
    // are written.
    sqlite3_stmt* suppress = raw.prepare(
        "UPDATE notifications SET state='suppressed' WHERE peer=?1 AND state<>'suppressed'");
    sqlite3_stmt* set_revision = raw.prepare("UPDATE meta SET value=?1 WHERE key='revision'");
    sqlite3_stmt* contacts = raw.prepare("SELECT body FROM contacts ORDER BY rowid");
    sqlite3_stmt* conversations = raw.prepare("SELECT body FROM conversations ORDER BY rowid");
    sqlite3_stmt* messages = raw.prepare("SELECT peer,body FROM messages ORDER BY sequence");
    sqlite3_stmt* meta = raw.prepare("SELECT value FROM meta");
    // Incremented before use, so the first mark_read writes 1000001 and no two calls write the
    // same value.
    std::uint64_t revision = 1'000'000;

    // This body runs before the members are destroyed, so the statements are gone by the time
    // their connection closes.
    ~Floor() { raw.finalize(); }

    using Row = vesk_bench::MessageRows::Row;
    Row row(bool sent) {
        const std::uint64_t n = f.next++;
        const std::string& peer = f.peers[n % peer_count];
        const model::Message m = numbered_message(f.session.identity, peer, n, sent);
        return Row{peer,
                   m.id,
                   sent ? "1" : "0",
                   json::to_text(m).value(),
                   json::to_text(model::Conversation{peer, m.content, m.timestamp, 1}).value(),
                   sent ? std::string() : "n-" + m.id};
    }
    void write(const Row& r) { rows.write(r); }
    void mark_read(const std::string& peer, const std::string& body) {
        raw.run(begin_immediate, {});
        raw.run(upsert_conversation, {peer, body});
        raw.run(suppress, {peer});
        raw.run(set_revision, {std::to_string(++revision)});
        raw.run(commit, {});
    }
    void snapshot() {
        raw.run(begin_deferred, {});
        raw.read_all(contacts);
        raw.read_all(conversations);
        raw.read_all(messages);
        raw.read_all(meta);
        raw.run(rollback, {});
    }
};

// `ratio` is not store_us / floor_us. With store samples 10, 20, 30 and floor samples 10, 5, 20
// the medians give 20 / 10 = 2, but the pairs give 1, 4 and 1.5, whose median is 1.5. `op` is only
// a pointer, so it must be a string literal or outlive the table.
struct Line {
    std::size_t size;
    const char* op;
    double store_us;
    double floor_us;
    double ratio;  // the median of the ratios of the pairs
};

// `count` pairs of one store sample and one floor sample, in alternating
// order; `prepare` runs untimed before each sample of its side.
Line paired(std::size_t size, const char* op, int count, const std::function<void()>& store,
            const std::function<void()>& floor, const std::function<void()>& store_prepare = {},
            const std::function<void()>& floor_prepare = {}) {
    auto once = [](const std::function<void()>& body, const std::function<void()>& prepare) {
        if (prepare) {
            prepare();
        }
        const auto start = Clock::now();
        body();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    std::vector<double> stores, floors, ratios;
    for (int i = 0; i < count; ++i) {
        double a = 0;
        double b = 0;
        // Swapping the order spreads the effect of running second, and any slow drift of the
        // machine, over both sides.
        if (i % 2 == 0) {
            a = once(store, store_prepare);
            b = once(floor, floor_prepare);
        } else {
            b = once(floor, floor_prepare);
            a = once(store, store_prepare);
        }
        stores.push_back(a);
        floors.push_back(b);
        ratios.push_back(a / b);
    }
    // Takes a copy because nth_element reorders its input. An even count gives the upper of the
    // two middle values: index 100 of 200.
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return Line{size, op, median(stores), median(floors), median(ratios)};
}

}  // namespace

int main() {
    std::vector<Line> lines;
    for (const std::size_t size : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000}}) {
        auto f = make_store(size);
        Ops ops{*f};
        const int writes = 200;
        const int reads = size >= 100000 ? 15 : size >= 10000 ? 31 : 51;
        Floor floor{*f};
        // Warm the page cache and the kept connection once.
        ops.snapshot();
        floor.snapshot();

        Floor::Row next;
        const std::string read_body =
            json::to_text(model::Conversation{f->peers[0], "text", json::Value(1), 0}).value();
        const auto unread = [&] { ops.unread_first_peer(); };
        lines.push_back(paired(
            size, "receive", writes, [&] { ops.receive(); }, [&] { floor.write(next); }, {},
            [&] { next = floor.row(false); }));
        lines.push_back(paired(
            size, "receive_open", writes, [&] { ops.receive_open(); }, [&] { floor.write(next); },
            {}, [&] { next = floor.row(false); }));
        lines.push_back(paired(
            size, "receive_open1", writes, [&] { ops.receive_open_one(); },
            [&] { floor.write(next); }, {}, [&] { next = floor.row(false); }));
        lines.push_back(paired(
            size, "record_sent", writes, [&] { ops.record_sent(); }, [&] { floor.write(next); }, {},
            [&] { next = floor.row(true); }));
        lines.push_back(paired(
            size, "mark_read", writes, [&] { ops.mark_read(); },
            [&] { floor.mark_read(f->peers[0], read_body); }, unread, unread));
        lines.push_back(paired(
            size, "snapshot", reads, [&] { ops.snapshot(); }, [&] { floor.snapshot(); }));
        std::fprintf(stderr, "measured %zu messages\n", size);
    }

    std::printf(
        "Store operations against bare SQLite (median microseconds, 100 peers; the ratio is the "
        "median of the ratios of alternating pairs)\n\n");
    std::printf("%-9s %-12s %12s %12s %8s\n", "messages", "operation", "store", "floor", "ratio");
    for (const Line& l : lines) {
        std::printf("%-9zu %-12s %12.1f %12.1f %8.2f\n", l.size, l.op, l.store_us, l.floor_us,
                    l.ratio);
    }
    std::printf("\nGrowth from 1,000 to 10,000 to 100,000 messages (time relative to 1,000)\n\n");
    std::printf("%-12s %29s   %29s\n", "", "store", "floor");
    std::printf("%-12s %9s %9s %9s   %9s %9s %9s\n", "operation", "1,000", "10,000", "100,000",
                "1,000", "10,000", "100,000");
    const std::size_t per_size = lines.size() / 3;
    for (std::size_t op = 0; op < per_size; ++op) {
        const Line& a = lines[op];
        const Line& b = lines[per_size + op];
        const Line& c = lines[2 * per_size + op];
        std::printf("%-12s %9.2f %9.2f %9.2f   %9.2f %9.2f %9.2f\n", a.op, 1.0,
                    b.store_us / a.store_us, c.store_us / a.store_us, 1.0, b.floor_us / a.floor_us,
                    c.floor_us / a.floor_us);
    }

    // The connections kept per path: the same operations with them and with
    // a connection of their own each, in alternating rounds so that both see
    // the same machine.
    {
        auto f = make_store(1000);
        Ops ops{*f};
        struct Gain {
            const char* op;
            std::function<void()> body;
            std::function<void()> prepare;
            std::vector<double> with, without;
        };
        std::vector<Gain> gains{
            {"revision", [&] { ops.revision(); }, {}, {}, {}},
            {"receive", [&] { ops.receive(); }, {}, {}, {}},
            {"record_sent", [&] { ops.record_sent(); }, {}, {}, {}},
            {"mark_read", [&] { ops.mark_read(); }, [&] { ops.unread_first_peer(); }, {}, {}},
            {"snapshot", [&] { ops.snapshot(); }, {}, {}, {}},
        };
        for (int round = 0; round < 6; ++round) {
            for (const bool kept : {true, false}) {
                if (kept) {
                    if (!store::keep_open(f->path)) {
                        die("keep_open");
                    }
                } else {
                    store::release_keeper(f->path);
                }
                for (Gain& g : gains) {
                    (kept ? g.with : g.without).push_back(median_us(25, g.body, g.prepare));
                }
            }
        }
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return v[v.size() / 2];
        };
        std::printf(
            "\nConnections kept per path against one opened per operation (1,000 messages; "
            "median microseconds)\n\n");
        std::printf("%-12s %12s %12s %8s\n", "operation", "own", "kept", "gain");
        for (const Gain& g : gains) {
            const double without = median(g.without);
            const double with = median(g.with);
            std::printf("%-12s %12.1f %12.1f %7.2fx\n", g.op, without, with, without / with);
        }
    }
    return 0;
}

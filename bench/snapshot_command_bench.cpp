// The "snapshot" repository command through the dispatcher of the headless
// host, for stores of 1,000, 10,000 and 100,000 messages over 100 peers:
// - a repeated request of an unchanged store (the text kept for the revision);
// - a "markRead" of a conversation not on screen, which changes nothing;
// - the first request after a change (a received message), which writes the
//   text of the new revision from the kept parts and the one new row;
// - the first request after an edit of the relay state alone, as every poll of
//   the reception loop makes one (the revision rises, no message changes);
// beside the work of every request before the text was kept: the store's
// snapshot and its JSON text, called directly. Medians in milliseconds; only
// ratios within one run mean anything on a shared machine.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bare_sqlite.hpp"
#include "bench/support/raw_history.hpp"
#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

using namespace vesk_client_core;
using Clock = std::chrono::steady_clock;

constexpr int peer_count = 100;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "snapshot_command_bench: %s\n", what.c_str());
    std::exit(1);
}

using vesk_bench::numbered_message;
using vesk_bench::seeded_key;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms(const std::function<void()>& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Bench {
    client_lib::testing::HostApp host;
    std::string me = seeded_key(1);
    std::vector<std::string> peers;
    store::Session session;
    std::optional<store::Database> db;
    std::uint64_t next = 0;

    explicit Bench(std::size_t messages) {
        store::testing::Setup setup;
        setup.identity = me;
        setup.origins = {};
        session = host.set_up_identity(setup);
        db.emplace(store::testing::open_store(host.db_path()));
        vesk_bench::BareSqlite raw(host.db_path());
        raw.exec("BEGIN");
        for (int p = 0; p < peer_count; ++p) {
            peers.push_back(seeded_key(100 + p));
        }
        vesk_bench::write_contacts(raw, peers);
        vesk_bench::write_history(raw, me, peers, 0, messages);
        next = messages;
        raw.finalize();
        raw.exec("COMMIT");
    }

    std::string request() {
        return host.call("native_repository",
                         R"({"command":{"operation":"snapshot"},"expectedGeneration":1})");
    }
    std::string mark_read() {
        return host.call("native_repository", R"({"command":{"operation":"markRead","peer":")" +
                                                  peers[0] + R"("},"expectedGeneration":1})");
    }
    std::size_t uncached() {
        auto snapshot = db->snapshot(session);
        if (!snapshot) {
            die("snapshot");
        }
        return json::write(json::to_value(*snapshot)).value().size();
    }
    void edit_relay_state() {
        if (!db->edit_relay_state(session,
                                  [](model::RelayState&, const std::vector<std::string>&) {})) {
            die("edit_relay_state");
        }
    }
    void receive() {
        const std::uint64_t n = next++;
        if (!db->receive(session, numbered_message(me, peers[n % peer_count], n, false),
                         std::nullopt)) {
            die("receive");
        }
    }
};

}  // namespace

int main() {
    std::printf(
        "\"snapshot\" through the dispatcher (median ms; 100 peers; before: the store's snapshot "
        "and its text, as every request did)\n\n");
    std::printf("%-9s %9s %10s %10s %10s %12s %12s\n", "messages", "text MB", "before", "repeated",
                "markRead", "after change", "relay edit");
    for (const std::size_t size : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000}}) {
        Bench bench(size);
        const std::string first = bench.request();  // builds the bridge
        if (first.rfind("{\"contacts\"", 0) != 0) {
            die("request: " + first.substr(0, 200));
        }
        const int rounds = size >= 100000 ? 11 : 31;
        std::vector<double> before, repeated, marked, changed, relay;
        std::size_t bytes = 0;
        for (int i = 0; i < rounds; ++i) {
            before.push_back(ms([&] { bytes = bench.uncached(); }));
            repeated.push_back(ms([&] { bench.request(); }));
            marked.push_back(ms([&] { bench.mark_read(); }));
            bench.receive();
            changed.push_back(ms([&] { bench.request(); }));
            bench.edit_relay_state();
            relay.push_back(ms([&] { bench.request(); }));
        }
        std::printf("%-9zu %9.2f %10.3f %10.3f %10.3f %12.3f %12.3f\n", size,
                    static_cast<double>(bytes) / 1e6, median(before), median(repeated),
                    median(marked), median(changed), median(relay));
        std::fflush(stdout);
    }
    return 0;
}

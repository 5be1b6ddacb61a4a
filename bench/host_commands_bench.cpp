// The host's overhead on its two messaging commands, each against the same
// work called on the core directly in the same run, on the same store, vault
// and loopback test relay:
// - "native_send" through the dispatcher to its answer, against
//   SendingEngine::send for the same session;
// - "native_sync" of a backlog of 1,000 envelopes through the dispatcher,
//   against ReceptionEngine::synchronize for the same request.
// The dispatcher's side includes the argument text, the bridge, the session
// check, the engine's construction and the answer's JSON text. Prints the
// medians and their ratios; only ratios within one run mean anything.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/backlog.hpp"
#include "core/crypto/envelope.hpp"
#include "core/crypto/identity.hpp"
#include "core/reception/engine.hpp"
#include "core/relay/sending.hpp"
#include "core/relay/transport.hpp"
#include "core/value/model.hpp"
#include "core/vault/migration.hpp"
#include "core/vault/vault.hpp"
#include "host/native/bridge.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/test_relay.hpp"

namespace {

using namespace vesk_client_core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends per side, so the store takes in twice this number, 400, before the sync rounds start.
constexpr std::size_t sends = 200;
// Envelopes per sync. Each round deposits this many once for each side, so five rounds move 10,000
// in all.
constexpr std::size_t backlog = 1000;
// An odd number, so the median is a round that was really in the middle: the third of five sorted
// times.
constexpr int sync_rounds = 5;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "host_commands_bench: %s\n", what.c_str());
    std::exit(1);
}

// Takes the result by value so that the value can be moved out of it. Since die() does not return,
// the last line is reached only with a value present.
template <class T>
T value_or_die(Result<T> result, const char* what) {
    if (!result) {
        die(std::string(what) + ": " + std::string(error::display(result.error())));
    }
    return std::move(result).value();
}

// Sorts its own copy, leaving the caller's order alone. For an even count it takes the upper of
// the two middle values: with 200 times that is index 100. The vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One relay, one host and one account serve both sides of each comparison. The members are
// initialized in declaration order, so the key strings must stay below the identities they are
// read from.
struct Bench {
    test_support::TestRelay relay;
    client_lib::testing::HostApp host;
    crypto::Identity me = value_or_die(crypto::Identity::generate(), "identity");
    crypto::Identity alice = value_or_die(crypto::Identity::generate(), "identity");
    std::string me_key{me.identity_public_key.view()};
    std::string alice_key{alice.identity_public_key.view()};
    store::Session session;
    client_lib::native::SharedBridge bridge;

    // The account is put into the database before the first host command runs, and only then is
    // the bridge fetched. The core's side later works on that bridge's database and vault, so both
    // sides meet the same state.
    Bench() {
        std::filesystem::create_directories(host.data_dir());
        const store::Database db = value_or_die(store::Database::open(host.db_path()), "open");
        // Importing legacy data is how the account gets its single contact, alice, and its single
        // origin, the test relay.
        model::LegacyData legacy;
        legacy.contacts.push_back(model::Contact{"alice", alice_key,
                                                 std::string(alice.encryption_public_key.view()),
                                                 std::string("Alice"), 1.0});
        legacy.origins = {relay.address()};
        const migration::MigrationCoordinator coordinator(db, host.vault);
        const auto receipt = value_or_die(coordinator.begin(me, legacy), "import");
        value_or_die(coordinator.finish(receipt), "finish");
        // The core's side passes this session to for_session(), while the dispatcher's side names
        // the generation as expectedGeneration 1 in its argument text.
        session = store::Session{receipt.identity, receipt.generation};
        // Notifications off on both sides, so no notification pass works in
        // the background of a measurement.
        value_or_die(db.update_settings(
                         session, model::ReceptionSettings{false, false,
                                                           model::NotificationContent::Generic}),
                     "settings");
        // The bridge exists and its poll loop waits, paused.
        if (host.call("native_reception_wake", R"({"expectedGeneration":1})") != "null") {
            die("bridge");
        }
        // Only fetches a bridge that is already there, so it has to follow the command above.
        bridge = client_lib::native::existing_bridge(host.handle());
    }

    // Makes a new transport for each call. The core's methods call it after their clock has
    // started, so its construction is part of their time.
    std::shared_ptr<const transport::Transport> transport() const {
        return std::make_shared<transport::TcpTransport>(transport::max_relay_response);
    }
    std::shared_ptr<const reception::Secrets> secrets() const {
        return std::make_shared<vault::VaultSecrets>(bridge->vault);
    }

    // --- native_send ----------------------------------------------------------

    double send_through_dispatcher(std::size_t i) {
        // Put together before the clock starts. For i = 7 the content is "message 7", the same
        // text send_on_the_core() sends for that i.
        const std::string args = R"({"peer":")" + alice_key + R"(","content":"message )" +
                                 std::to_string(i) + R"(","expectedGeneration":1})";
        const auto start = Clock::now();
        const std::string answer = host.call("native_send", args);
        const double took = seconds_since(start);
        // Checked after the time is taken, so the search costs the measurement nothing. It matches
        // the exact text, without a space after the colon, so a change in how answers are written
        // would stop the benchmark here.
        if (answer.find("\"recorded\":true") == std::string::npos) {
            die("native_send: " + answer);
        }
        return took;
    }

    double send_on_the_core(std::size_t i) {
        const auto start = Clock::now();
        // The engine is built inside the timed part, because a send through the dispatcher
        // includes building one too.
        const sending::SendingEngine engine =
            sending::SendingEngine(bridge->database, std::nullopt, transport(), secrets())
                .for_session(session);
        // block_on() waits on the host's own runtime until the send has finished, so the time
        // covers the whole operation and not just its start.
        const auto receipt = host.handle().runtime().block_on(engine.send(
            alice_key, "message " + std::to_string(i), transport::Operation::with_budget(300s)));
        const double took = seconds_since(start);
        // A send that failed or was not recorded ends the program, as its time would not stand for
        // the same work.
        if (!receipt || !receipt->recorded) {
            die("SendingEngine::send");
        }
        return took;
    }

    // --- native_sync ----------------------------------------------------------

    void deposit(const std::string& prefix) {
        // Seals a full backlog from alice to this account and leaves it at the relay under the
        // account's key. Callers give each side and round a prefix of its own, such as
        // "dispatcher-0-" and "core-0-", so no two backlogs share one.
        for (const crypto::Envelope& envelope :
             value_or_die(vesk_bench::seal_backlog(alice, me, backlog, prefix), "seal")) {
            relay.deposit(me_key, json::to_value(envelope));
        }
    }

    double sync_through_dispatcher(int round) {
        // Sealing and depositing come before the clock starts; only fetching and taking in the
        // backlog is timed.
        deposit("dispatcher-" + std::to_string(round) + "-");
        const auto start = Clock::now();
        const std::string answer = host.call(
            "native_sync",
            R"({"request":{"requestId":"bench","trigger":"manual","budgetMs":300000,"maxPasses":1},"expectedGeneration":1})");
        const double took = seconds_since(start);
        // The answer must report the whole backlog as added. A sync that stopped early would look
        // fast for having done less.
        if (answer.find("\"messagesAdded\":" + std::to_string(backlog)) == std::string::npos) {
            die("native_sync: " + answer);
        }
        return took;
    }

    double sync_on_the_core(int round) {
        deposit("core-" + std::to_string(round) + "-");
        const auto start = Clock::now();
        // Built within the timed part, like the sending engine, and on the bridge's own database,
        // vault and visibility.
        const reception::ReceptionEngine engine =
            reception::ReceptionEngine{
                bridge->database,   std::nullopt, transport(),  secrets(),
                bridge->visibility, nullptr,      std::nullopt, diagnostics::AppState::Foreground}
                .for_session(session);
        // Mirrors the JSON request of sync_through_dispatcher(): same id, manual trigger, 300,000
        // ms budget and one pass. Change both together, or the two sides no longer do the same
        // work.
        scheduling::SyncRequest request{"bench", scheduling::SyncTrigger::Manual, 300000,
                                        scheduling::PassLimit::One};
        const reception::SyncResult result = host.handle().runtime().block_on(
            engine.synchronize(std::move(request), transport::Operation::with_budget(300s)));
        const double took = seconds_since(start);
        if (result.messages_added != backlog) {
            die("ReceptionEngine::synchronize: " + result.reason);
        }
        return took;
    }
};

}  // namespace

int main() {
    // A single instance serves the whole run, so the store keeps growing and the syncs work on one
    // that already holds the sends.
    Bench bench;

    std::vector<double> dispatched;
    std::vector<double> direct;
    for (std::size_t i = 0; i < sends; ++i) {
        // Alternating, so neither side always meets the store one message larger.
        if (i % 2 == 0) {
            dispatched.push_back(bench.send_through_dispatcher(i));
            direct.push_back(bench.send_on_the_core(i));
        } else {
            direct.push_back(bench.send_on_the_core(i));
            dispatched.push_back(bench.send_through_dispatcher(i));
        }
    }
    const double send_dispatched = median(dispatched);
    const double send_direct = median(direct);
    // Times are kept in seconds and printed in milliseconds. The ratio is the dispatcher's median
    // over the core's: 2.4 ms against 2.0 ms gives 1.20, just at the goal.
    std::printf(
        "native_send, %zu sends each: median %.3f ms through the dispatcher, %.3f ms on "
        "the core, ratio %.2f (goal: at most 1.2)\n",
        sends, send_dispatched * 1e3, send_direct * 1e3, send_dispatched / send_direct);

    // The vectors are reused, and send times left in them would be mixed into the sync medians.
    dispatched.clear();
    direct.clear();
    std::printf("native_sync of %zu envelopes, %d rounds\n", backlog, sync_rounds);
    for (int round = 0; round < sync_rounds; ++round) {
        double through = 0;
        double core = 0;
        // The order alternates here as well: the dispatcher goes first in rounds 0, 2 and 4, the
        // core in 1 and 3.
        if (round % 2 == 0) {
            through = bench.sync_through_dispatcher(round);
            core = bench.sync_on_the_core(round);
        } else {
            core = bench.sync_on_the_core(round);
            through = bench.sync_through_dispatcher(round);
        }
        dispatched.push_back(through);
        direct.push_back(core);
        std::printf("  round %d: %.0f ms through the dispatcher, %.0f ms on the core, ratio %.2f\n",
                    round + 1, through * 1e3, core * 1e3, through / core);
    }
    const double sync_dispatched = median(dispatched);
    const double sync_direct = median(direct);
    // Each median is taken on its own, so the two may come from different rounds and this ratio
    // need not equal any printed above.
    std::printf(
        "native_sync: median %.0f ms through the dispatcher, %.0f ms on the core, ratio "
        "%.2f (goal: at most 1.2)\n",
        sync_dispatched * 1e3, sync_direct * 1e3, sync_dispatched / sync_direct);
    // _Exit() does not flush stdio buffers, so without this the figures could be lost when the
    // output goes to a pipe or a file. It also runs no destructors, so bench is never torn down.
    std::fflush(stdout);
    // The host's threads and its runtime end with the process.
    std::_Exit(0);
}

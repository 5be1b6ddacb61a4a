// Backlog ingest: 1,000 envelopes wait on one loopback test relay for one
// recipient, and reception runs take them (poll, verify, open, store,
// acknowledge) until none is left. Next to it, in the same round, the floor:
// for every envelope the rows that storing a received message writes (the
// message, the conversation summary, the notification row and the revision,
// one durable transaction), inserted with bare SQLite on one open connection
// with prepared statements and the row texts made beforehand, plus one
// Ed25519 verify of the envelope, its decryption, one signature and one
// loopback exchange with the same relay (an acknowledgement, which the relay
// checks and answers signed). Prints both rates and their ratio per round and
// the median ratio; only ratios within one run mean anything on a shared
// machine.

#include <algorithm>
#include <array>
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
#include "bench/support/bare_sqlite.hpp"
#include "core/crypto/codec.hpp"
#include "core/crypto/envelope.hpp"
#include "core/crypto/identity.hpp"
#include "core/crypto/random.hpp"
#include "core/reception/engine.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/keeper.hpp"
#include "core/value/model.hpp"
#include "core/vault/migration.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/test_relay.hpp"

namespace {

using namespace vesk_client_core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t backlog = 1000;
constexpr int rounds = 5;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "reception_bench: %s\n", what);
    std::exit(1);
}

template <class T>
T value_or_die(Result<T> result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "reception_bench: %s: %s\n", what,
                     std::string(error::display(result.error())).c_str());
        std::exit(1);
    }
    return std::move(result).value();
}

crypto::Identity generated() {
    return value_or_die(crypto::Identity::generate(), "identity");
}

// The one identity of the benchmark's recipient.
class OneIdentityVault final : public vault::Vault {
  public:
    explicit OneIdentityVault(crypto::Identity identity) : identity_(std::move(identity)) {}
    Result<std::optional<crypto::Identity>> read(std::string_view key) const override {
        if (key != identity_.identity_public_key.view()) {
            return std::optional<crypto::Identity>();
        }
        return std::optional<crypto::Identity>(identity_);
    }
    Result<void> write(const crypto::Identity&) const override { return ok(); }
    Result<void> remove(std::string_view) const override { return ok(); }

  private:
    crypto::Identity identity_;
};

class NoPeerShown final : public reception::Visibility {
  public:
    std::optional<std::string> visible_peer() const override { return std::nullopt; }
};

struct Bench {
    std::filesystem::path dir;
    std::string path;
    std::optional<store::Database> db;
    store::Session session;
    crypto::Identity alice = generated();
    crypto::Identity bob = generated();
    std::string alice_key{alice.identity_public_key.view()};
    std::string bob_key{bob.identity_public_key.view()};
    std::shared_ptr<vault::Vault> vault;
    std::shared_ptr<const transport::Transport> transport =
        std::make_shared<transport::TcpTransport>();
    test_support::TestRelay relay;
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};

    Bench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            die("mkdtemp");
        }
        dir = pattern;
        path = (dir / "vesk-client.db").string();
        db.emplace(value_or_die(store::Database::open(path), "open"));
        vault = std::make_shared<OneIdentityVault>(bob);

        model::LegacyData legacy;
        legacy.contacts.push_back(model::Contact{"alice", alice_key,
                                                 std::string(alice.encryption_public_key.view()),
                                                 std::string("Alice"), 1.0});
        legacy.origins = {relay.address()};
        const migration::MigrationCoordinator coordinator(*db, vault);
        const migration::MigrationReceipt receipt =
            value_or_die(coordinator.begin(bob, legacy), "import");
        value_or_die(coordinator.finish(receipt), "finish");
        session = store::Session{receipt.identity, receipt.generation};
    }

    ~Bench() {
        store::release_keeper(path);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    reception::ReceptionEngine engine() const {
        return reception::ReceptionEngine{*db,
                                          session,
                                          transport,
                                          std::make_shared<vault::VaultSecrets>(vault),
                                          std::make_shared<NoPeerShown>(),
                                          nullptr,
                                          std::nullopt,
                                          diagnostics::AppState::Background};
    }

    // The round's envelopes from Alice, sealed beforehand.
    std::vector<crypto::Envelope> seal(const std::string& prefix) const {
        return value_or_die(vesk_bench::seal_backlog(alice, bob, backlog, prefix), "seal");
    }
};

runtime::awaitable<reception::SyncResult> run_once(reception::ReceptionEngine engine) {
    scheduling::SyncRequest request{"bench", scheduling::SyncTrigger::Manual, 300000,
                                    scheduling::PassLimit::One};
    transport::Operation operation = transport::Operation::with_budget(300s);
    co_return co_await engine.synchronize(std::move(request), std::move(operation));
}

// The row texts of every envelope of the floor, made beforehand.
using Rows = vesk_bench::MessageRows::Row;

std::vector<Rows> rows_of(const std::vector<crypto::Envelope>& envelopes) {
    std::vector<Rows> rows;
    rows.reserve(envelopes.size());
    for (const crypto::Envelope& envelope : envelopes) {
        const model::Message message{
            envelope.message_id, "message of the floor",          envelope.from,
            envelope.to,         json::Value(envelope.timestamp), false};
        rows.push_back(Rows{
            envelope.from, envelope.message_id, "0", json::to_text(message).value(),
            json::to_text(model::Conversation{envelope.from, message.content, message.timestamp, 1})
                .value(),
            "floor-" + envelope.message_id});
    }
    return rows;
}

// The floor's work for every envelope: insert the rows of the message it
// carries, verify its signature, decrypt it, sign an acknowledgement and
// exchange it with the relay.
runtime::awaitable<Result<void>> floor_work(const Bench& bench,
                                            const std::vector<crypto::Envelope>& envelopes,
                                            const std::vector<Rows>& rows,
                                            vesk_bench::MessageRows& store) {
    const transport::Operation operation = transport::Operation::with_budget(300s);
    const transport::Endpoint endpoint = bench.relay.endpoint();
    const std::string relay_key = bench.relay.public_key();
    const std::string alice_encryption_key(bench.alice.encryption_public_key.view());
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        const crypto::Envelope& envelope = envelopes[i];
        store.write(rows[i]);
        VESK_CO_TRY(crypto::verify(crypto::as_bytes(envelope.signed_bytes()), envelope.signature,
                                   envelope.from));
        VESK_CO_TRY_ASSIGN(const std::string text,
                           envelope.decrypt(bench.bob, alice_encryption_key));
        if (text.empty()) {
            co_return Error::InvalidEnvelope;
        }
        VESK_CO_TRY_ASSIGN(json::Value data, bench.bob.acknowledgement(envelope.message_id,
                                                                       operation.clock->now_ms()));
        json::Object request;
        request.append("type", json::Value("acknowledgeEnvelope"));
        request.append("data", std::move(data));
        request.append("requestId", json::Value(envelope.message_id));
        request.append("targetPublicKey", json::Value(relay_key));
        std::string line = json::stringify(json::Value(std::move(request))) + "\n";
        VESK_CO_TRY(co_await bench.transport->exchange(endpoint, std::move(line), operation));
    }
    co_return ok();
}

// The backlog taken in runs until none is left: the seconds it took.
double ingest(Bench& bench, int index, int* runs) {
    const std::vector<crypto::Envelope> envelopes =
        bench.seal("ingest-" + std::to_string(index) + "-");
    for (const crypto::Envelope& envelope : envelopes) {
        bench.relay.deposit(bench.bob_key, json::to_value(envelope));
    }
    std::uint32_t added = 0;
    const auto start = Clock::now();
    while (!bench.relay.stored(bench.bob_key).empty()) {
        const reception::SyncResult result = bench.rt.block_on(run_once(bench.engine()));
        added += result.messages_added;
        if (++*runs > 20) {
            die("the backlog does not go away");
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (added != backlog) {
        die("not every envelope was stored once");
    }
    return seconds;
}

double floor_seconds(Bench& bench, int index) {
    const std::vector<crypto::Envelope> envelopes =
        bench.seal("floor-" + std::to_string(index) + "-");
    const std::vector<Rows> rows = rows_of(envelopes);
    vesk_bench::BareSqlite sqlite(bench.path);
    vesk_bench::MessageRows store(sqlite);
    const auto start = Clock::now();
    value_or_die(bench.rt.block_on(floor_work(bench, envelopes, rows, store)), "floor");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Round {
    double ingest_seconds = 0;
    double floor_seconds = 0;
    int runs = 0;
};

// Odd rounds measure the floor first, so neither side always runs on a store
// warmed by the other.
Round round(Bench& bench, int index) {
    Round measured;
    if (index % 2 == 1) {
        measured.floor_seconds = floor_seconds(bench, index);
    }
    measured.ingest_seconds = ingest(bench, index, &measured.runs);
    if (index % 2 == 0) {
        measured.floor_seconds = floor_seconds(bench, index);
    }
    return measured;
}

}  // namespace

int main() {
    Bench bench;
    std::printf("backlog of %zu envelopes on one loopback relay, %d rounds\n", backlog, rounds);
    std::printf("%-6s %6s %14s %14s %8s\n", "round", "runs", "ingest msg/s", "floor msg/s",
                "ratio");
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        const Round measured = round(bench, i);
        const double ratio = measured.ingest_seconds / measured.floor_seconds;
        ratios.push_back(ratio);
        std::printf("%-6d %6d %14.0f %14.0f %8.2f\n", i + 1, measured.runs,
                    backlog / measured.ingest_seconds, backlog / measured.floor_seconds, ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio of ingest time to floor time: %.2f (goal: at most 2)\n",
                ratios[ratios.size() / 2]);
    return 0;
}

// One send from SendingEngine::send to its receipt, with a pinned test relay
// on loopback as the only relay and a real store, and 1,000 sequential sends;
// against two floors: the bare exchange (a loopback TCP exchange of the same
// bytes with plain blocking sockets on both ends and a server that only reads
// the line and writes the answer, plus one Ed25519 signature and one
// verification), and the bare exchange plus as many read and write
// transactions as a send runs, on one open connection with prepared
// statements. Prints the ratios; beside them, for reading them, one
// Database::record_sent alone and one TcpTransport exchange of the same line
// with the test relay (which checks and signs like a relay), the store
// operations and transactions of one send, and the fdatasyncs of a send.
// Only ratios within one run mean anything.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/bare_sqlite.hpp"
#include "core/crypto/codec.hpp"
#include "core/crypto/signed_response.hpp"
#include "core/relay/sending.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/keeper.hpp"
#include "core/value/model.hpp"
#include "tests/support/test_relay.hpp"

// Counters of what the store asks of SQLite and of the file system, taken by
// standing in for the library's functions in this program.
namespace counted {
std::atomic<int> syncs{0};
std::atomic<int> opens{0};
std::atomic<int> immediate{0};
std::atomic<int> deferred{0};
}  // namespace counted

extern "C" {

int fdatasync(int fd) {
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    ++counted::syncs;
    return next(fd);
}

int fsync(int fd) {
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ++counted::syncs;
    return next(fd);
}

int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
    using Open = int (*)(const char*, sqlite3**, int, const char*);
    static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "sqlite3_open_v2"));
    ++counted::opens;
    return next(name, db, flags, vfs);
}

int sqlite3_step(sqlite3_stmt* statement) {
    static const auto next =
        reinterpret_cast<int (*)(sqlite3_stmt*)>(::dlsym(RTLD_NEXT, "sqlite3_step"));
    const char* sql = sqlite3_sql(statement);
    const std::string_view text(sql != nullptr ? sql : "");
    if (text == "BEGIN IMMEDIATE") {
        ++counted::immediate;
    } else if (text == "BEGIN DEFERRED") {
        ++counted::deferred;
    }
    return next(statement);
}

}  // extern "C"

namespace {

using namespace vesk_client_core;
using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "sending_bench: %s\n", what);
    std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what) {
    if (!result) {
        die(what);
    }
    return std::move(result).value();
}

// The identity's keys, as the keychain would give them.
class FixedSecrets final : public reception::Secrets {
  public:
    explicit FixedSecrets(crypto::Identity identity) : identity_(std::move(identity)) {}
    Result<crypto::Identity> load(const store::Session&) const override { return identity_; }

  private:
    crypto::Identity identity_;
};

// A store set up for a new identity with one contact and the relay as its
// only origin, in a temporary directory.
struct Setup {
    Setup() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vesk-sending-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            die("mkdtemp");
        }
        directory = pattern;
        path = directory + "/vesk-client.db";
        database.emplace(must(store::Database::open(path), "open"));

        const std::string me(identity.identity_public_key.view());
        sqlite3* raw = nullptr;
        if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
            die("sqlite3_open");
        }
        const std::pair<const char*, std::string> meta[] = {
            {"identity", json::to_text(me).value()},
            {"generation", "1"},
            {"settings", json::to_text(model::ReceptionSettings{}).value()},
            {"origins", json::to_text(std::vector<std::string>{relay.address()}).value()},
            {"relayMode", json::to_text(model::RelayMode::Configured).value()},
            {"relayState", json::to_text(model::RelayState{}).value()},
            {"receptionReady", "true"},
            {"migrationComplete", "true"},
            {"migrationVerified", "true"},
        };
        for (const auto& [key, value] : meta) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(raw, "INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)", -1,
                               &statement, nullptr);
            sqlite3_bind_text(statement, 1, key, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, value.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) != SQLITE_DONE) {
                die("meta");
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(raw);
        session = store::Session{me, 1};
        peer_key = std::string(peer.identity_public_key.view());
        const model::Contact contact{"peer", peer_key,
                                     std::string(peer.encryption_public_key.view()), "Peer", 1.0};
        must(database->put_contact(session, contact), "put_contact");
    }
    ~Setup() {
        relay.stop();
        store::release_keeper(path);
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    crypto::Identity identity = must(crypto::Identity::generate(), "identity");
    crypto::Identity peer = must(crypto::Identity::generate(), "peer");
    test_support::TestRelay relay;
    std::string directory;
    std::string path;
    std::optional<store::Database> database;
    store::Session session;
    std::string peer_key;
};

runtime::Runtime& rt() {
    static runtime::Runtime instance(runtime::RuntimeOptions{.workers = 2});
    return instance;
}

struct Sending {
    Sending()
        : transport(std::make_shared<transport::TcpTransport>()),
          engine(*setup.database, std::nullopt, transport,
                 std::make_shared<FixedSecrets>(setup.identity)) {
        // The first send pins the relay.
        send();
        settle();
    }

    void send() {
        const transport::Operation operation =
            transport::Operation::with_budget(std::chrono::seconds(300));
        const Result<sending::SendReceipt> receipt =
            rt().block_on(engine.send(setup.peer_key, "a message of ordinary length", operation));
        if (!receipt || !receipt->recorded) {
            die("send");
        }
    }

    // Waits until every job has ended: they hold the transport while they run.
    void settle() const {
        while (transport.use_count() > 2) {
            std::this_thread::yield();
        }
    }

    Setup setup;
    std::shared_ptr<const transport::Transport> transport;
    sending::SendingEngine engine;
};

Sending& sending_fixture() {
    static Sending instance;
    return instance;
}

// What one send asks of the store, counted on one send whose operations each
// open a connection of their own (so that every operation is counted), and the
// fdatasyncs of a send with the connections kept, over many sends.
struct StoreProfile {
    StoreProfile() {
        Sending& fixture = sending_fixture();
        fixture.settle();
        store::release_keeper(fixture.setup.path);
        const int opens = counted::opens.load();
        const int writes = counted::immediate.load();
        const int deferred_reads = counted::deferred.load();
        const int syncs_before = counted::syncs.load();
        fixture.send();
        fixture.settle();
        syncs_with_own_connections = counted::syncs.load() - syncs_before;
        operations = counted::opens.load() - opens;
        write_transactions = counted::immediate.load() - writes;
        read_transactions = counted::deferred.load() - deferred_reads;
        read_operations = operations - write_transactions;
        if (!store::keep_open(fixture.setup.path)) {
            die("keep_open");
        }
        // Every kept connection has had its first sync before the count.
        for (int i = 0; i < 20; ++i) {
            fixture.send();
            fixture.settle();
        }
        const int syncs = counted::syncs.load();
        constexpr int sends = 50;
        for (int i = 0; i < sends; ++i) {
            fixture.send();
            fixture.settle();
        }
        syncs_per_send = static_cast<double>(counted::syncs.load() - syncs) / sends;
    }

    int operations = 0;
    int read_operations = 0;  // in a deferred transaction or as single reads
    int read_transactions = 0;
    int write_transactions = 0;
    // With a connection opened by every operation: a new connection's first
    // sync of the log also syncs the directory.
    int syncs_with_own_connections = 0;
    double syncs_per_send = 0;
};

const StoreProfile& store_profile() {
    static const StoreProfile instance;
    return instance;
}

// The bytes of one push and its confirmation, taken from a real exchange, and
// what the floor signs and verifies.
struct Exchange {
    Exchange() {
        Sending& fixture = sending_fixture();
        const auto pushes = fixture.setup.relay.requests_of("pushEnvelope");
        request = pushes.back().line + "\n";
        const transport::TcpTransport tcp;
        const transport::Operation operation =
            transport::Operation::with_budget(std::chrono::seconds(30));
        answer =
            must(rt().block_on(tcp.exchange(fixture.setup.relay.endpoint(), request, operation)),
                 "exchange");
        const crypto::SignedResponse parsed = must(
            Result<crypto::SignedResponse>(crypto::SignedResponse::from_text(answer)), "answer");
        answer_text = parsed.signed_text();
        answer_signature = must(crypto::decode_fixed<64>(parsed.auth.signature), "signature");
        relay_key = must(crypto::decode_fixed<32>(parsed.auth.public_key), "key");
        const json::Value envelope = pushes.back().value->as_object().find("data")->as_object();
        crypto::Envelope sealed = must(
            Result<crypto::Envelope>(json::from_value<crypto::Envelope>(envelope)), "envelope");
        signed_bytes = sealed.signed_bytes();
        crypto_sign_keypair(client_public.data(), client_secret.data());
    }

    std::string request;
    std::string answer;
    std::string answer_text;
    std::array<std::uint8_t, 64> answer_signature{};
    std::array<std::uint8_t, 32> relay_key{};
    std::string signed_bytes;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> client_public{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> client_secret{};
};

Exchange& exchange_fixture() {
    static Exchange instance;
    return instance;
}

// Reads one line and writes the answer, one connection after another.
class BareServer {
  public:
    explicit BareServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 128) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            die("listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BareServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    void serve() {
        std::array<char, 8192> chunk{};
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            for (;;) {
                const ssize_t received = ::recv(connection, chunk.data(), chunk.size(), 0);
                if (received <= 0 ||
                    std::string_view(chunk.data(), static_cast<std::size_t>(received)).find('\n') !=
                        std::string_view::npos) {
                    break;
                }
            }
            std::size_t sent = 0;
            while (sent < answer_.size()) {
                const ssize_t written =
                    ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (written <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(written);
            }
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Sign, exchange the bytes, verify: what no send can do without.
void floor_once(const Exchange& bytes, std::uint16_t port) {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.signed_bytes.data()),
                         bytes.signed_bytes.size(), bytes.client_secret.data());
    benchmark::DoNotOptimize(signature);

    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::send(socket, bytes.request.data(), bytes.request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.request.size())) {
        die("floor exchange");
    }
    std::string answer;
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t received = ::recv(socket, chunk.data(), chunk.size(), 0);
        if (received <= 0) {
            break;
        }
        answer.append(chunk.data(), static_cast<std::size_t>(received));
    }
    ::close(socket);
    if (answer.size() != bytes.answer.size() ||
        crypto_sign_verify_detached(
            bytes.answer_signature.data(),
            reinterpret_cast<const unsigned char*>(bytes.answer_text.data()),
            bytes.answer_text.size(), bytes.relay_key.data()) != 0) {
        die("floor answer");
    }
}

BareServer& bare_server() {
    static BareServer instance(exchange_fixture().answer);
    return instance;
}

// The store's share of the floor: a send's count of read and write
// transactions on one connection that stays open, with prepared statements.
// A read takes a consistent view of one meta value; a write inserts one
// message row (the size of a sent message's) and commits it durably.
class OpenConnection {
  public:
    explicit OpenConnection(const std::string& path) : sqlite_(path) {}

    void transactions(int reads, int writes) {
        for (int i = 0; i < reads; ++i) {
            sqlite_.run(begin_deferred_);
            sqlite_.run(read_);
            sqlite_.run(rollback_);
        }
        for (int i = 0; i < writes; ++i) {
            sqlite_.run(begin_immediate_);
            sqlite_.run(insert_, {"floor-" + std::to_string(next_++), body_});
            sqlite_.run(commit_);
        }
    }

  private:
    vesk_bench::BareSqlite sqlite_;
    sqlite3_stmt* begin_deferred_ = sqlite_.prepare("BEGIN DEFERRED");
    sqlite3_stmt* read_ = sqlite_.prepare("SELECT value FROM meta WHERE key='relayState'");
    sqlite3_stmt* rollback_ = sqlite_.prepare("ROLLBACK");
    sqlite3_stmt* begin_immediate_ = sqlite_.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* insert_ =
        sqlite_.prepare("INSERT INTO messages(peer,id,sent,body) VALUES('floor',?1,1,?2)");
    sqlite3_stmt* commit_ = sqlite_.prepare("COMMIT");
    const std::string body_ =
        json::to_text(model::Message{"floor", "a message of ordinary length", std::string(43, 'a'),
                                     std::string(43, 'b'),
                                     json::Value(std::uint64_t{1700000000000}), true})
            .value();
    std::uint64_t next_ = 0;
};

OpenConnection& open_connection() {
    static OpenConnection instance(sending_fixture().setup.path);
    return instance;
}

constexpr int sequential_sends = 1000;

void BM_SendToReceipt(benchmark::State& state) {
    Sending& fixture = sending_fixture();
    for (auto _ : state) {
        const auto begin = SteadyClock::now();
        fixture.send();
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - begin).count());
        fixture.settle();  // the job's last steps stay out of the next send's time
    }
}

void BM_Floor(benchmark::State& state) {
    const Exchange& bytes = exchange_fixture();
    const std::uint16_t port = bare_server().port();
    for (auto _ : state) {
        floor_once(bytes, port);
    }
}

void BM_FloorWithTransactions(benchmark::State& state) {
    const Exchange& bytes = exchange_fixture();
    const StoreProfile& profile = store_profile();
    OpenConnection& connection = open_connection();
    const std::uint16_t port = bare_server().port();
    for (auto _ : state) {
        floor_once(bytes, port);
        connection.transactions(profile.read_operations, profile.write_transactions);
    }
}

void BM_ThousandSends(benchmark::State& state) {
    Sending& fixture = sending_fixture();
    for (auto _ : state) {
        for (int i = 0; i < sequential_sends; ++i) {
            fixture.send();
        }
        state.PauseTiming();
        fixture.settle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * sequential_sends);
}

void BM_ThousandFloors(benchmark::State& state) {
    const Exchange& bytes = exchange_fixture();
    const std::uint16_t port = bare_server().port();
    for (auto _ : state) {
        for (int i = 0; i < sequential_sends; ++i) {
            floor_once(bytes, port);
        }
    }
    state.SetItemsProcessed(state.iterations() * sequential_sends);
}

void BM_RecordSentAlone(benchmark::State& state) {
    Sending& fixture = sending_fixture();
    const Setup& setup = fixture.setup;
    std::uint64_t n = 0;
    for (auto _ : state) {
        const model::Message message{"record-" + std::to_string(n++),
                                     "a message of ordinary length",
                                     setup.session.identity,
                                     setup.peer_key,
                                     json::Value(std::uint64_t{1700000000000}),
                                     true};
        if (!setup.database->record_sent(setup.session, message)) {
            die("record_sent");
        }
    }
}

void BM_TestRelayExchange(benchmark::State& state) {
    Sending& fixture = sending_fixture();
    const Exchange& bytes = exchange_fixture();
    const transport::TcpTransport tcp;
    for (auto _ : state) {
        const transport::Operation operation =
            transport::Operation::with_budget(std::chrono::seconds(30));
        if (!rt().block_on(
                tcp.exchange(fixture.setup.relay.endpoint(), bytes.request, operation))) {
            die("exchange");
        }
    }
}

// TcpTransport against the bare server: what the transport adds to the
// floor's exchange, without the test relay's checking and signing.
void BM_TransportWithBareServer(benchmark::State& state) {
    const Exchange& bytes = exchange_fixture();
    const transport::TcpTransport tcp;
    const transport::Endpoint endpoint{"127.0.0.1", bare_server().port()};
    for (auto _ : state) {
        const transport::Operation operation =
            transport::Operation::with_budget(std::chrono::seconds(30));
        if (!rt().block_on(tcp.exchange(endpoint, bytes.request, operation))) {
            die("exchange");
        }
    }
}

// Sends and floors one after the other, alternating which goes first: the
// median of the ratios of the pairs, for each floor. On a store and a test
// relay of their own: the test relay looks a pushed envelope up among those it
// holds for the recipient, which grow with every send of the run.
struct PairedRatios {
    double bare = 0;
    double with_transactions = 0;
    int pairs = 0;
    // Median times in microseconds.
    double send_us = 0;
    double bare_us = 0;
    double with_transactions_us = 0;
};

PairedRatios paired_ratios(int pairs) {
    const Exchange& bytes = exchange_fixture();
    const StoreProfile& profile = store_profile();
    Sending fixture;
    OpenConnection connection(fixture.setup.path);
    const std::uint16_t port = bare_server().port();
    auto seconds = [](auto&& body) {
        const auto begin = SteadyClock::now();
        body();
        return std::chrono::duration<double>(SteadyClock::now() - begin).count();
    };
    auto send = [&] {
        const double s = seconds([&] { fixture.send(); });
        fixture.settle();
        return s;
    };
    auto bare = [&] { return seconds([&] { floor_once(bytes, port); }); };
    auto with_transactions = [&] {
        return seconds([&] {
            floor_once(bytes, port);
            connection.transactions(profile.read_operations, profile.write_transactions);
        });
    };
    std::vector<double> to_bare, to_transactions, sends, bares, transactions;
    for (int i = 0; i < pairs; ++i) {
        double a = 0, b = 0, c = 0, d = 0;
        if (i % 2 == 0) {
            a = send();
            b = bare();
            c = send();
            d = with_transactions();
        } else {
            b = bare();
            a = send();
            d = with_transactions();
            c = send();
        }
        to_bare.push_back(a / b);
        to_transactions.push_back(c / d);
        sends.insert(sends.end(), {a, c});
        bares.push_back(b);
        transactions.push_back(d);
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return PairedRatios{median(to_bare),     median(to_transactions), pairs,
                        median(sends) * 1e6, median(bares) * 1e6,     median(transactions) * 1e6};
}

BENCHMARK(BM_SendToReceipt)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorWithTransactions)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThousandSends)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandFloors)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSentAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TestRelayExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransportWithBareServer)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the usual table, then the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* what, const char* ours, const char* floor) {
            const double a = times_[ours];
            const double b = times_[floor];
            if (a > 0 && b > 0) {
                std::printf("%s: %.2f\n", what, a / b);
            }
        };
        ratio("send to receipt / bare exchange floor", "BM_SendToReceipt", "BM_Floor");
        ratio("send to receipt / floor with the same transactions on one open connection",
              "BM_SendToReceipt", "BM_FloorWithTransactions");
        ratio("1,000 sequential sends / 1,000 floors", "BM_ThousandSends", "BM_ThousandFloors");
        // Both in microseconds: what the store and the test relay take of a send.
        ratio("record_sent alone / floor", "BM_RecordSentAlone", "BM_Floor");
        ratio("TcpTransport exchange with the test relay / floor", "BM_TestRelayExchange",
              "BM_Floor");
        ratio("TcpTransport exchange with the bare server / floor", "BM_TransportWithBareServer",
              "BM_Floor");
        const PairedRatios paired = paired_ratios(301);
        std::printf(
            "send to receipt against each floor in alternating pairs (median of %d pairs): bare "
            "exchange %.2f, with the same transactions on one open connection %.2f (goal: at "
            "most 2); median times: send %.0f us, bare exchange %.0f us, with the transactions "
            "%.0f us\n",
            paired.pairs, paired.bare, paired.with_transactions, paired.send_us, paired.bare_us,
            paired.with_transactions_us);
        const StoreProfile& profile = store_profile();
        std::printf(
            "a send: %d store operations (%d reading, %d of them in a deferred transaction; %d "
            "write transactions); fdatasyncs per send: %.2f with the connections kept, %d with "
            "a connection per operation and none kept (each last close checkpoints)\n",
            profile.operations, profile.read_operations, profile.read_transactions,
            profile.write_transactions, profile.syncs_per_send, profile.syncs_with_own_connections);
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        die("libsodium");
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// One send from SendingEngine::send to its receipt, with a pinned test relay
// on loopback as the only relay and a real store, and 1,000 sequential sends;
// against the floor: a bare loopback TCP exchange of the same bytes (plain
// blocking sockets on both ends, a server that only reads the line and writes
// the answer) plus one Ed25519 signature and one verification. Prints the
// ratios; beside them, for reading them, one Database::record_sent alone and
// one TcpTransport exchange of the same line with the test relay (which checks
// and signs like a relay). Only ratios within one run mean anything.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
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

#include "core/crypto/codec.hpp"
#include "core/crypto/signed_response.hpp"
#include "core/value/model.hpp"
#include "core/runtime/runtime.hpp"
#include "core/relay/sending.hpp"
#include "core/store/database.hpp"
#include "core/store/keeper.hpp"
#include "core/relay/transport.hpp"
#include "tests/support/test_relay.hpp"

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

BENCHMARK(BM_SendToReceipt)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThousandSends)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandFloors)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSentAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TestRelayExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
        ratio("send to receipt / floor", "BM_SendToReceipt", "BM_Floor");
        ratio("1,000 sequential sends / 1,000 floors", "BM_ThousandSends", "BM_ThousandFloors");
        // Both in microseconds: what the store and the test relay take of a send.
        ratio("record_sent alone / floor", "BM_RecordSentAlone", "BM_Floor");
        ratio("TcpTransport exchange with the test relay / floor", "BM_TestRelayExchange",
              "BM_Floor");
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

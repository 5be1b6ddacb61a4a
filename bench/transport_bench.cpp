// One loopback exchange through TcpTransport against a bare Asio exchange of
// the same bytes with the same server, both awaited from outside the runtime;
// prints the ratio of their times.

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/relay/transport.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vesk_client_core::Result;
using vesk_client_core::runtime::awaitable;
namespace transport = vesk_client_core::transport;
namespace runtime = vesk_client_core::runtime;

// The final newline matters: the server reads up to it and would not answer without it.
const std::string request =
    "{\"type\":\"pushEnvelope\",\"data\":{\"to\":\"" + std::string(43, 'a') + "\",\"from\":\"" +
    std::string(43, 'b') + "\",\"ciphertext\":\"" + std::string(200, 'c') +
    "\"},\"requestId\":\"1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b\",\"targetPublicKey\":\"" +
    std::string(43, 'k') + "\"}\n";

// Answers every connection with `answer_size` bytes after reading one line.
class Server {
  public:
    // Port 0 lets the system pick a free port. The accept loop is spawned before the thread
    // starts, because run() returns at once when it has no work. The acceptor already listens by
    // then, so an early client just waits in the queue.
    Server() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping makes run() return, so the join can finish before the members that the thread uses
    // are destroyed.
    ~Server() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The server thread reads answer_ without a lock, so change the size only while no connection
    // is being served.
    void set_answer_size(std::size_t size) { answer_ = std::string(size, 'x'); }

  private:
    awaitable<void> accept_loop() {
        for (;;) {
            auto [failure, socket] =
                co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (failure) {
                co_return;
            }
            // Each connection gets its own coroutine, so a slow one does not hold up the next
            // accept.
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    awaitable<void> serve(tcp::socket socket) {
        asio::streambuf line;
        auto [read_failure, n] = co_await asio::async_read_until(
            socket, line, '\n', asio::as_tuple(asio::use_awaitable));
        if (read_failure) {
            co_return;
        }
        (void)n;
        // The copy lives in the coroutine's frame for the whole write, as asio::buffer only refers
        // to the bytes.
        const std::string answer = answer_;
        (void)co_await asio::async_write(socket, asio::buffer(answer),
                                         asio::as_tuple(asio::use_awaitable));
        boost::system::error_code ignored;
        // Ends the stream after the last byte, which is how bare_exchange knows that the answer is
        // complete.
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::string answer_ = std::string(600, 'x');
    std::thread thread_;
};

// Started on first use and then shared by both benchmarks, so they talk to the same server thread.
Server& server() {
    static Server instance;
    return instance;
}

// Both benchmarks block on this one runtime, so the cost of handing work to it and waiting falls
// on both sides of the ratio.
runtime::Runtime& rt() {
    static runtime::Runtime instance(runtime::RuntimeOptions{.workers = 2});
    return instance;
}

// The same exchange in plain Asio: connect, write, read to the end.
awaitable<std::size_t> bare_exchange(std::uint16_t port) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [connect_failure] = co_await socket.async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::as_tuple(asio::use_awaitable));
    // No answer size in use is 0, so the caller's size check reports a failed connection as an
    // error.
    if (connect_failure) {
        co_return 0;
    }
    (void)co_await asio::async_write(socket, asio::buffer(request),
                                     asio::as_tuple(asio::use_awaitable));
    std::string answer;
    // Reading to the end of the stream finishes with an end-of-file error even when all went well,
    // so the error tells nothing here and the caller judges by the size.
    auto [read_failure, n] = co_await asio::async_read(socket, asio::dynamic_buffer(answer),
                                                       asio::as_tuple(asio::use_awaitable));
    (void)read_failure;
    (void)n;
    co_return answer.size();
}

void BM_BareAsioExchange(benchmark::State& state) {
    server().set_answer_size(static_cast<std::size_t>(state.range(0)));
    const std::uint16_t port = server().port();
    for (auto _ : state) {
        const std::size_t size = rt().block_on(bare_exchange(port));
        // A cut-off answer would take less time and flatter the result, so it stops the benchmark
        // instead of being counted.
        if (size != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("short answer");
            break;
        }
    }
}

void BM_TcpTransportExchange(benchmark::State& state) {
    server().set_answer_size(static_cast<std::size_t>(state.range(0)));
    const transport::Endpoint endpoint{"127.0.0.1", server().port()};
    const transport::TcpTransport tcp;
    for (auto _ : state) {
        // Made inside the loop so that each exchange has its own 30 seconds, not a share of one
        // budget for all iterations.
        const transport::Operation operation =
            transport::Operation::with_budget(std::chrono::seconds(30));
        const Result<std::string> answer =
            rt().block_on(tcp.exchange(endpoint, request, operation));
        if (!answer || answer->size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}

// The work happens on other threads, so the CPU time of the calling thread would miss most of it.
// UseRealTime also appends "/real_time" to the names, which RatioReporter needs for its lookups,
// as it does the sizes: 1 << 20 appears as "1048576".
BENCHMARK(BM_BareAsioExchange)->Arg(600)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_TcpTransportExchange)->Arg(600)->Arg(1 << 20)->UseRealTime();

// Prints the usual table, then the ratio of each size.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A name that is reported again overwrites its earlier time.
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* size : {"600", "1048576"}) {
            // A benchmark that was filtered out is missing from the map, and operator[] then
            // yields 0, so the check below drops the ratio. Times of 50 and 60 would print 1.20.
            const double bare = times_[std::string("BM_BareAsioExchange/") + size + "/real_time"];
            const double ours =
                times_[std::string("BM_TcpTransportExchange/") + size + "/real_time"];
            if (bare > 0 && ours > 0) {
                std::printf("TcpTransport / bare Asio, %s-byte answer: %.2f\n", size, ours / bare);
            }
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

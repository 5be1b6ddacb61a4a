/*
 * Exercises one request and answer over a real TCP connection: bytes are sent, the answer is read
 * until the relay closes, and size and encoding are checked before it is returned. The tests call
 * `exchange()` directly when they need just the outcome, and `start()` when they must cancel or
 * inspect while the connection is open. Faults set on the in-process relay, or a listener that
 * stays silent, bring the exchange to a chosen step. The limits checked are the transport's own
 * maximum answer size and the caller's operation, with its deadline and cancellation.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/json.hpp"
#include "tests/support/silent_listener.hpp"
#include "tests/support/test_relay.hpp"
#include "tests/support/test_signer.hpp"

namespace vesk_client_core::transport {
namespace {

using namespace std::chrono_literals;
using test_support::Fault;
using test_support::SilentListener;
using test_support::TestRelay;

const std::string handshake_line = test_support::request_line(test_support::handshake_request("c"));

class TcpTransportTest : public ::testing::Test {
  protected:
    // Blocks the calling thread until the exchange ends, which also keeps the local transport
    // alive for as long as the task uses it.
    Result<std::string> exchange(const Endpoint& endpoint, const std::string& request,
                                 const Operation& operation,
                                 std::size_t max_response = max_relay_response) {
        const TcpTransport tcp(max_response);
        return rt.block_on(tcp.exchange(endpoint, request, operation));
    }

    Result<std::string> exchange(const Endpoint& endpoint, const std::string& request,
                                 std::chrono::milliseconds budget = 30s) {
        return exchange(endpoint, request, Operation::with_budget(budget));
    }

    // Runs the exchange on another thread; the test cancels or waits meanwhile.
    std::future<Result<std::string>> start(const Endpoint& endpoint, std::string request,
                                           const Operation& operation) {
        // The endpoint and request are copied, but the operation is captured by reference so that
        // the caller can cancel it. Declare the operation before the future: the future is then
        // destroyed first, and its destructor waits for the thread that still uses the reference.
        return std::async(std::launch::async, [this, endpoint, request, &operation] {
            return exchange(endpoint, request, operation);
        });
    }

    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
    TestRelay relay;
};

TEST_F(TcpTransportTest, WritesTheRequestWholeAndReturnsTheAnswerExactlyAsReceived) {
    // A request of more than 100,000 bytes, so a write that stopped part of the way would show in
    // the comparison below.
    const std::string content(100000, 'x');
    const std::string request = "{\"type\":\"clientIdentityRequest\",\"requestId\":\"" + content +
                                "\",\"data\":{\"challenge\":\"c\"}}\n";
    const Result<std::string> answer = exchange(relay.endpoint(), request);
    ASSERT_TRUE(answer);
    // The relay records the line without its closing newline, hence one character less.
    EXPECT_EQ(relay.requests().at(0).line, request.substr(0, request.size() - 1));
    EXPECT_TRUE(json::parse(*answer));

    // The final newline here and the spaces in the next answer must come back untouched. The
    // second answer is not JSON either, which shows that the transport leaves parsing to its
    // caller.
    relay.set_fault("*", Fault::raw("{\"an\":\"answer\"}\n"));
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line).value(), "{\"an\":\"answer\"}\n");
    relay.set_fault("*", Fault::raw("  padded  "));
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line).value(), "  padded  ");
    EXPECT_GE(answer->capacity() - answer->size(), json::read_padding);
}

TEST_F(TcpTransportTest, AcceptsAnAnswerOfTheLimitAndRefusesOneByteMore) {
    relay.set_fault("*", Fault::exact_size(max_relay_response), 1);
    const Result<std::string> largest = exchange(relay.endpoint(), handshake_line);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), max_relay_response);
    // Room for the JSON reader's padding, so the answer is read without a copy.
    EXPECT_GE(largest->capacity() - largest->size(), json::read_padding);

    // The pair fixes the boundary: an answer of exactly `max_relay_response` bytes passes, and the
    // next larger size is an error rather than a shortened answer.
    relay.set_fault("*", Fault::exact_size(max_relay_response + 1), 1);
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line).error(), Error::ResponseTooLarge);

    // The limit is the transport's own.
    relay.set_fault("*", Fault::raw(std::string(9000, 'a')), 2);
    const Operation operation = Operation::with_budget(30s);
    // The same 9000 bytes pass with a limit of 9000 and fail with 8999, both far from the default.
    // One operation serves both exchanges, as a finished exchange does not use it up.
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line, operation, 9000)->size(), 9000u);
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line, operation, 8999).error(),
              Error::ResponseTooLarge);
}

TEST_F(TcpTransportTest, AnEmptyAnswerIsUnexpected) {
    // Closing without a byte would otherwise look like a complete answer of length zero, so it has
    // its own error.
    relay.set_fault("*", Fault::close_without_answer());
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line).error(), Error::UnexpectedRelayResponse);
}

TEST_F(TcpTransportTest, AnAnswerMustBeStrictUtf8) {
    // The second row has sequences of two, three and four bytes and ends with U+10FFFF, the
    // highest code point; the row starting with `\xf4\x90` is the first value beyond it. The last
    // row passes its length explicitly, since a string built from the bare literal would end at
    // the NUL, which is valid in UTF-8.
    const std::pair<std::string, bool> answers[] = {
        {"plain ascii", true},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
        {"\xff", false},
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/" in three bytes
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"ok \xe2\x82", false},       // cut short
        {"\xe2\x28\xa1", false},      // a lead byte without continuation
        {std::string("nul\0ok", 6), true},
    };
    for (const auto& [bytes, valid] : answers) {
        relay.set_fault("*", Fault::raw(bytes));
        const Result<std::string> answer = exchange(relay.endpoint(), handshake_line);
        if (valid) {
            EXPECT_EQ(answer.value(), bytes);
        } else {
            EXPECT_EQ(answer.error(), Error::InvalidEncoding) << testing::PrintToString(bytes);
        }
    }
}

TEST_F(TcpTransportTest, ReachesAHostNameThroughTheSystemResolver) {
    // The name may resolve to more than one address. The single request counted below shows that
    // just one of them was used for sending.
    const Result<std::string> answer = exchange({"localhost", relay.port()}, handshake_line);
    ASSERT_TRUE(answer);
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
}

TEST_F(TcpTransportTest, TriesTheAddressesInOrderUntilOneConnects) {
    const std::uint16_t refused = test_support::closed_port();
    using detail::SocketAddress;
    // Hands over a fixed address list in place of the resolver's, so the order is under the test's
    // control. `operation.run()` puts the deadline and cancellation around the task.
    auto send = [&](std::vector<SocketAddress> addresses) {
        const Operation operation = Operation::with_budget(30s);
        return rt.block_on(operation.run(
            detail::send_to_addresses(std::move(addresses), handshake_line, max_relay_response)));
    };
    // The two refused addresses are passed over and the third connects, so the relay sees exactly
    // one connection.
    EXPECT_TRUE(send({{"127.0.0.1", refused}, {"::1", refused}, {"127.0.0.1", relay.port()}}));
    EXPECT_EQ(relay.connections(), 1u);
    EXPECT_EQ(send({{"127.0.0.1", refused}, {"::1", refused}}).error(), Error::NetworkUnavailable);
    // An empty list gives the same error as a list in which each address refused.
    EXPECT_EQ(send({}).error(), Error::NetworkUnavailable);
    // The first address that connects is the one used.
    TestRelay second;
    EXPECT_TRUE(send({{"127.0.0.1", relay.port()}, {"127.0.0.1", second.port()}}));
    EXPECT_EQ(relay.connections(), 2u);
    EXPECT_EQ(second.connections(), 0u);

    EXPECT_EQ(exchange({"127.0.0.1", refused}, handshake_line).error(), Error::NetworkUnavailable);
}

TEST_F(TcpTransportTest, AnEndedOperationFailsBeforeConnecting) {
    // A budget of zero has run out before the exchange starts. The second operation has plenty of
    // time left, so its error can come only from the cancellation.
    const Operation expired = Operation::with_budget(0ms);
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line, expired).error(), Error::DeadlineReached);
    const Operation cancelled = Operation::with_budget(30s);
    cancelled.token.cancel();
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line, cancelled).error(), Error::Cancelled);
    // Give a stray connection time to show; none may come.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(relay.connections(), 0u);
}

TEST_F(TcpTransportTest, ARelayThatNeverClosesEndsByTheOperationsDeadline) {
    relay.set_fault("*", Fault::hang());
    const auto begin = std::chrono::steady_clock::now();
    // The relay takes the request and then neither answers nor closes. The lower bound below rules
    // out an early failure, and the upper bound shows that the operation's deadline ended the
    // read.
    EXPECT_EQ(exchange(relay.endpoint(), handshake_line, 300ms).error(), Error::DeadlineReached);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 300ms);
    // Well before the ten seconds of an exchange.
    EXPECT_LT(took, 9s);
}

// Cancelling and deadlines in the middle of each step: the exchange ends with
// the operation's error and promptly, whatever step it was in.
class TcpTransportInterruption : public TcpTransportTest {
  protected:
    // Interrupts the same exchange twice, first by cancelling and then by deadline. Each half has
    // its own scope, so the first thread is joined and its operation gone before the second
    // starts. `in_step` must become true once the exchange has reached the step under test.
    void expect_interrupted(const Endpoint& endpoint, const std::string& request,
                            const std::function<bool()>& in_step) {
        {
            const Operation operation = Operation::with_budget(60s);
            auto pending = start(endpoint, request, operation);
            ASSERT_TRUE(eventually(in_step));
            // A future that is still not ready after 20 ms shows that the exchange is really stuck
            // in the step and had not failed before the cancel.
            EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
            operation.token.cancel();
            ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
            EXPECT_EQ(pending.get().error(), Error::Cancelled);
        }
        {
            // No condition is awaited here: the exchange gets 400 ms to reach the step and must
            // then end by itself.
            const Operation operation = Operation::with_budget(400ms);
            auto pending = start(endpoint, request, operation);
            ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
            EXPECT_EQ(pending.get().error(), Error::DeadlineReached);
        }
    }

    // Polls every 2 ms for up to 30 s. The condition is tested before the clock, so one that turns
    // true late still counts.
    static bool eventually(const std::function<bool()>& condition) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
};

TEST_F(TcpTransportInterruption, DuringTheConnect) {
    SilentListener full(SilentListener::Mode::NeverAccept);
    const auto begin = std::chrono::steady_clock::now();
    // The connect cannot finish; the test can only wait a moment before cancelling.
    expect_interrupted(full.endpoint(), handshake_line,
                       [&] { return std::chrono::steady_clock::now() - begin > 50ms; });
}

TEST_F(TcpTransportInterruption, DuringTheWrite) {
    SilentListener silent(SilentListener::Mode::AcceptAndIgnore);
    // 16 << 20 is 16,777,216 bytes, meant to exceed what the socket buffers take while the other
    // end ignores them, so the write is left waiting.
    const std::string large(16 << 20, 'x');
    expect_interrupted(silent.endpoint(), large, [&] { return silent.accepted() >= 1; });
}

TEST_F(TcpTransportInterruption, DuringTheRead) {
    relay.set_fault("*", Fault::hang());
    // The relay counts a request once it has received it, so by then the write is done and the
    // exchange is waiting for the answer.
    expect_interrupted(relay.endpoint(), handshake_line,
                       [&] { return relay.count("clientIdentityRequest") >= 1; });
}

TEST_F(TcpTransportTest, TheConnectionIsCloseOnExec) {
    // Holding the answer keeps the client's connection open while the descriptors are examined.
    // The release further down lets the exchange finish before its result is fetched.
    relay.set_fault("*", Fault::hold());
    const Operation operation = Operation::with_budget(30s);
    auto pending = start(relay.endpoint(), handshake_line, operation);
    ASSERT_TRUE(relay.wait_for_requests("*", 1));

    int client_sockets = 0;
    // The relay runs in this same process, so its sockets are listed too. The peer's port tells
    // them apart: the client's socket has the relay's port at its far end, while the relay's side
    // has the client's port there, and a listening socket has no peer at all.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        struct stat status {};
        // The IPv6 structure has room for an address of either family. The family is checked
        // before the IPv4 port is read from it.
        sockaddr_in6 peer{};
        socklen_t length = sizeof(peer);
        if (::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode) ||
            ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin6_family != AF_INET ||
            ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != relay.port()) {
            continue;
        }
        ++client_sockets;
        // Without this flag, a program started by the process would inherit the open connection.
        EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
    }
    // Proves that the loop found the connection. With no match, the check of the flag would never
    // have run and the test would pass for nothing.
    EXPECT_EQ(client_sockets, 1);
    relay.release();
    EXPECT_TRUE(pending.get());
}

}  // namespace
}  // namespace vesk_client_core::transport

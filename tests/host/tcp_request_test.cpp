/*
 * Checks send_tcp_request over real loopback sockets. The fixture's exchange() blocks until the
 * call has finished on a two-worker runtime and folds success and failure into one string, so the
 * tests compare plain text. Scripted servers take the request and send the answer, and
 * table-driven tests start a new server for each case, so requests from one case cannot show up in
 * another.
 */
#include "host/native/tcp_request.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "tests/host/support/loopback_server.hpp"

namespace client_lib {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
namespace runtime = vesk_client_core::runtime;

class TcpRequest : public ::testing::Test {
  protected:
    // The answer text, or "error: " and the failure text.
    std::string exchange(std::string host, std::uint16_t port, std::string request,
                         std::chrono::milliseconds budget = tcp_request_budget) {
        auto answer =
            rt.block_on(send_tcp_request(std::move(host), port, std::move(request), budget));
        return answer ? *answer : "error: " + answer.error().text;
    }

    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
};

TEST_F(TcpRequest, SendsTheRequestUnchangedAndTrimsTheAnswer) {
    struct Case {
        std::string request;
        std::string answer;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"{\"type\":\"ping\"}", "  {\"type\":\"pong\"}\n", "{\"type\":\"pong\"}"},
        // A caller's own line feed goes out as it is.
        {"line\n", "\t\r\n ok inside  spaces \r\n", "ok inside  spaces"},
        // The whole Unicode White_Space set, not only ASCII.
        {"x", "\u3000\u00a0\u2028answer\u2029\u0085\u202f", "answer"},
        {"x", "\u1680\u2000\u200a\u205f\v\fanswer\t\r", "answer"},
        // A character whose last byte looks like a space byte is not cut.
        {"x", "\u00e9 ", "\u00e9"},
        {"é", "\u200bkept\u200b", "\u200bkept\u200b"},
    };
    for (const Case& c : cases) {
        // The server waits for the full length of the request before it answers. Bytes that arrive
        // along with it are recorded too, so an appended line feed can show up in the comparison
        // below.
        LoopbackServer server({c.request.size(), c.answer});
        EXPECT_EQ(exchange("127.0.0.1", server.port(), c.request), c.expected) << c.answer;
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], c.request);
    }
}

TEST_F(TcpRequest, EmptyAnswersAndBadBytes) {
    struct Case {
        std::string answer;
        std::string expected;
    };
    // White space alone is an answer that trims to nothing, while a close without a single byte
    // has an error of its own. The bytes FF FE can never occur in UTF-8.
    const std::vector<Case> cases{
        {"  \n\n \t", "error: Empty response"},
        {"\u3000", "error: Empty response"},
        {"", "error: unexpected relay response"},
        {"\xff\xfe", "error: invalid encoding"},
    };
    for (const Case& c : cases) {
        LoopbackServer server({1, c.answer});
        EXPECT_EQ(exchange("127.0.0.1", server.port(), "r"), c.expected);
    }
}

TEST_F(TcpRequest, AnswerSizeBoundary) {
    // 33554432 is 32 * 1024 * 1024 bytes. Exactly that many are accepted and one more is refused;
    // the filler has no white space, so trimming cannot change the size.
    constexpr std::size_t limit = 33554432;
    {
        LoopbackServer server({1, std::string(limit, 'a')});
        const std::string answer = exchange("127.0.0.1", server.port(), "r");
        EXPECT_EQ(answer.size(), limit);
        EXPECT_EQ(answer.find_first_not_of('a'), std::string::npos);
    }
    {
        LoopbackServer server({1, std::string(limit + 1, 'a')});
        EXPECT_EQ(exchange("127.0.0.1", server.port(), "r"), "error: response exceeds size limit");
    }
}

TEST_F(TcpRequest, APeerThatNeverClosesRunsIntoTheDeadline) {
    // The bytes arrive but the end of the stream does not, so the call must fail and not return
    // the partial text. The 300 ms budget keeps the wait short.
    LoopbackServer server({1, "partial", /*hold_open=*/true});
    EXPECT_EQ(exchange("127.0.0.1", server.port(), "r", 300ms),
              "error: operation deadline reached");
    // The default budget that exchange() uses when a test names none.
    EXPECT_EQ(tcp_request_budget, 10s);
}

TEST_F(TcpRequest, AddressesAreCheckedBeforeAnyConnection) {
    LoopbackServer server({1, "never"});
    // The port is that of a listening server, so an address that slipped through to a connection
    // could raise the count checked at the end.
    for (const char* host : {"relay_1", "127.0.0.1:1", "", "re lay", "[::1]"}) {
        EXPECT_EQ(exchange(host, server.port(), "r"), "error: invalid relay address") << host;
    }
    EXPECT_EQ(exchange("127.0.0.1", 0, "r"), "error: invalid relay address");
    // The port is valid here, so the host is what fails: 255 characters in one label, where DNS
    // allows 63.
    EXPECT_EQ(exchange(std::string(255, 'a'), 65535, "r"), "error: invalid relay address");
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(TcpRequest, UnreachableRelayIsNetworkUnavailable) {
    // A bound socket that does not listen refuses connections, and keeps
    // its port from anybody else meanwhile.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, so the kernel assigns one, and getsockname fetches it
    // for the request.
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(exchange("127.0.0.1", ntohs(address.sin_port), "r"), "error: network unavailable");
    ::close(bound);
    // The .invalid domain is reserved and does not resolve, so a failed lookup must give the same
    // text as a refused connection.
    EXPECT_EQ(exchange("no-such-host.invalid", 7000, "r"), "error: network unavailable");
}

}  // namespace
}  // namespace client_lib

/*
 * Carries one request to a relay over a fresh TCP connection and gives back the answer text.
 * exchange runs the whole path under a shortened deadline: resolve turns the host into addresses,
 * connect_first takes the first one that accepts, and send writes the request and reads until the
 * peer closes. send_to_addresses joins that path after resolution, without a deadline. Failures to
 * look up, connect, write or read come back as NetworkUnavailable, while an oversized, empty or
 * non-UTF-8 answer has an error of its own.
 */
#include "core/relay/transport.hpp"
#include "core/runtime/asio.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "core/crypto/utf8.hpp"
#include "core/value/json.hpp"

namespace vesk_client_core::transport {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t read_size = 8192;

// Owns the list that getaddrinfo allocates, so that lookup frees it however it is left. Copying is
// deleted because two owners would free the same list twice.
struct AddressList {
    addrinfo* first = nullptr;
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        // The pointer is null when no list was stored, and POSIX does not promise that
        // freeaddrinfo accepts null.
        if (first != nullptr) {
            ::freeaddrinfo(first);
        }
    }
};

// The system resolver, blocking: every stream address of the host, in the
// resolver's order; nullopt when the lookup fails.
std::optional<std::vector<tcp::endpoint>> lookup(const std::string& host, std::uint16_t port) {
    // The fields not set below must be zero or null for getaddrinfo, hence the braces. AF_UNSPEC
    // asks for IPv4 and IPv6 alike, and AI_NUMERICSERV keeps the port string from being looked up
    // as a service name.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    AddressList list;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list.first) != 0) {
        return std::nullopt;
    }
    std::vector<tcp::endpoint> addresses;
    for (const addrinfo* entry = list.first; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
            tcp::endpoint address;
            // The endpoint's storage is large enough for the two families admitted above. The
            // copied bytes already include the port, and resize only checks and records the
            // length.
            std::memcpy(address.data(), entry->ai_addr, entry->ai_addrlen);
            address.resize(entry->ai_addrlen);
            addresses.push_back(address);
        }
    }
    return addresses;
}

// An IPv4 literal is answered at once, without a thread or the resolver. Other hosts, IPv6
// literals included, go through lookup on a blocking thread so that the worker stays free.
runtime::awaitable<Result<std::vector<tcp::endpoint>>> resolve(const Endpoint& endpoint) {
    boost::system::error_code not_literal;
    const asio::ip::address_v4 literal = asio::ip::make_address_v4(endpoint.host, not_literal);
    if (!not_literal) {
        co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, endpoint.port)};
    }
    // The closure owns its host and port, so the lookup on the other thread refers to nothing in
    // this frame.
    auto resolver = [host = endpoint.host, port = endpoint.port] { return lookup(host, port); };
    auto found = co_await runtime::run_blocking(std::move(resolver));
    // The outer test covers a blocking call without a value, the inner one a failed lookup. An
    // empty address list passes here and becomes the same error in connect_first.
    if (!found || !*found) {
        co_return Error::NetworkUnavailable;
    }
    co_return std::move(**found);
}

// A TCP socket for the address, opened close-on-exec so that no child process
// inherits the connection.
Result<tcp::socket> open_socket(const runtime::Executor& executor, const tcp::endpoint& address) {
    // Setting the flag in the call itself leaves no moment in which another thread could fork and
    // exec with the descriptor still inheritable.
    const int descriptor =
        ::socket(address.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0) {
        return Error::NetworkUnavailable;
    }
    tcp::socket socket(executor);
    boost::system::error_code failure;
    socket.assign(address.protocol(), descriptor, failure);
    // A failed assign has not taken ownership, so the descriptor must be closed by hand.
    if (failure) {
        ::close(descriptor);
        return Error::NetworkUnavailable;
    }
    return socket;
}

// Tries the addresses one after the other, never in parallel. A refused socket closes at the end
// of its round, and an empty list falls through to the error. There is no time limit per address,
// so a silent one spends time from the deadline the later ones share.
runtime::awaitable<Result<tcp::socket>> connect_first(const std::vector<tcp::endpoint>& addresses) {
    const runtime::Executor executor = co_await asio::this_coro::executor;
    for (const tcp::endpoint& address : addresses) {
        Result<tcp::socket> socket = open_socket(executor, address);
        if (!socket) {
            continue;
        }
        auto [failure] =
            co_await socket->async_connect(address, asio::as_tuple(asio::use_awaitable));
        if (!failure) {
            co_return std::move(*socket);
        }
    }
    co_return Error::NetworkUnavailable;
}

// The parameters are taken by value because the coroutine suspends while the write still reads
// from request; its frame keeps them alive.
runtime::awaitable<Result<std::string>> send(std::vector<tcp::endpoint> addresses,
                                             std::string request, std::size_t max_response) {
    VESK_CO_TRY_ASSIGN(tcp::socket socket, co_await connect_first(addresses));

    auto [write_failure, written] = co_await asio::async_write(socket, asio::buffer(request),
                                                               asio::as_tuple(asio::use_awaitable));
    if (write_failure || written != request.size()) {
        co_return Error::NetworkUnavailable;
    }

    // Reads go straight to the socket while it has data and wait for it only
    // when it has none, so a long answer does not cost a wake-up per read.
    boost::system::error_code mode_failure;
    // Without this mode read_some would hold the worker thread until data arrived, instead of
    // reporting would_block.
    socket.non_blocking(true, mode_failure);
    if (mode_failure) {
        co_return Error::NetworkUnavailable;
    }
    std::string answer;
    std::array<char, read_size> chunk;
    for (;;) {
        boost::system::error_code read_failure;
        const std::size_t received = socket.read_some(asio::buffer(chunk), read_failure);
        if (read_failure == asio::error::would_block) {
            auto [wait_failure] = co_await socket.async_wait(tcp::socket::wait_read,
                                                             asio::as_tuple(asio::use_awaitable));
            if (wait_failure) {
                co_return Error::NetworkUnavailable;
            }
            // Readiness carries no data, so the read is tried again.
            continue;
        }
        // The close by the relay marks the end of the answer and is the only successful way out of
        // the loop.
        if (read_failure == asio::error::eof) {
            break;
        }
        if (read_failure) {
            co_return Error::NetworkUnavailable;
        }
        // answer.size() never exceeds max_response, so this is the saturating test.
        if (received > max_response - answer.size()) {
            // With a limit of 33554432 and 33554000 bytes held, 432 more bytes still fit and 433
            // end the exchange. Subtracting from the limit also avoids a sum that could overflow.
            co_return Error::ResponseTooLarge;
        }
        // The JSON reader's padding stays spare after the text, so that the
        // answer is read where it lies instead of in a copy.
        const std::size_t needed = answer.size() + received + json::read_padding;
        if (answer.capacity() < needed) {
            // Doubling keeps reallocations few for a long answer. The needed size wins where
            // doubling falls short, as after a first full read of 8192 bytes into a nearly empty
            // string.
            answer.reserve(std::max(needed, 2 * answer.capacity()));
        }
        answer.append(chunk.data(), received);
    }
    if (answer.empty()) {
        co_return Error::UnexpectedRelayResponse;
    }
    // The test waits for the whole text because a multi-byte character may be split between two
    // reads.
    if (!crypto::valid_utf8(answer)) {
        co_return Error::InvalidEncoding;
    }
    co_return answer;
}

// Joins lookup and transfer into one awaitable, so that a single deadline covers both. The
// endpoint lives in this frame, which lets resolve take it by reference.
runtime::awaitable<Result<std::string>> resolve_and_send(Endpoint endpoint, std::string request,
                                                         std::size_t max_response) {
    VESK_CO_TRY_ASSIGN(std::vector<tcp::endpoint> addresses, co_await resolve(endpoint));
    co_return co_await send(std::move(addresses), std::move(request), max_response);
}

}  // namespace

runtime::awaitable<Result<std::string>> TcpTransport::exchange(Endpoint endpoint,
                                                               std::string request,
                                                               const Operation& operation) const {
    // Everything taken from this and from the operation is copied before the
    // first suspension.
    const Operation bounded{
        operation.clock, operation.token,
        exchange_deadline(operation.deadline, std::chrono::steady_clock::now())};
    const std::size_t limit = max_response;
    // run reads the token and deadline of bounded while it is suspended, so it is awaited here,
    // where this frame keeps bounded alive.
    co_return co_await bounded.run(
        resolve_and_send(std::move(endpoint), std::move(request), limit));
}

namespace detail {

runtime::awaitable<Result<std::string>> send_to_addresses(std::vector<SocketAddress> addresses,
                                                          std::string request,
                                                          std::size_t max_response) {
    std::vector<tcp::endpoint> resolved;
    for (const SocketAddress& address : addresses) {
        boost::system::error_code invalid;
        const asio::ip::address ip = asio::ip::make_address(address.ip, invalid);
        // One address that does not parse fails the whole call before a connection is tried.
        if (invalid) {
            co_return Error::NetworkUnavailable;
        }
        resolved.emplace_back(ip, address.port);
    }
    co_return co_await send(std::move(resolved), std::move(request), max_response);
}

}  // namespace detail

}  // namespace vesk_client_core::transport

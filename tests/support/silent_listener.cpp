/*
 * Opens loopback TCP sockets on which a client gets stuck in connect or in write, and finds ports
 * that refuse it. The constructor either fills the backlog itself or starts a thread that accepts
 * connections and holds them unread. held_ needs no lock: either the constructor fills it with no
 * thread running, or the acceptor alone does, and the destructor reads it after the join.
 */
#include "tests/support/silent_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vesk_client_core::test_support {

namespace {

// A TCP socket bound to 127.0.0.1 with an ephemeral port.
int bound_socket(std::uint16_t& port, int receive_buffer = 0) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        throw std::runtime_error("no socket");
    }
    // Set before listen, because accepted sockets inherit the buffer size from the listener.
    if (receive_buffer > 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    }
    // The port stays 0, so bind picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(descriptor);
        throw std::runtime_error("cannot bind to the loopback address");
    }
    port = ntohs(address.sin_port);
    return descriptor;
}

}  // namespace

SilentListener::SilentListener(Mode mode) {
    listener_ = bound_socket(port_, mode == Mode::AcceptAndIgnore ? 4096 : 0);
    if (::listen(listener_, mode == Mode::NeverAccept ? 0 : 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen");
    }
    if (mode == Mode::NeverAccept) {
        // With a backlog of 0 one connection completes; the next SYNs are dropped.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, so connect returns at once even when its handshake cannot complete.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            held_.push_back(filler);
        }
    } else {
        acceptor_ = std::thread([this] { accept_loop(); });
    }
}

SilentListener::~SilentListener() {
    stopping_.store(true);
    // In NeverAccept mode no thread was started, so there is nothing to join.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    for (int descriptor : held_) {
        ::close(descriptor);
    }
    ::close(listener_);
}

void SilentListener::accept_loop() {
    while (!stopping_.load()) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stopping_ soon, which bounds the join in the
        // destructor.
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            held_.push_back(descriptor);
            ++accepted_;
        }
    }
}

// Binding makes the kernel choose a free port; closing the socket without listen leaves nothing
// there to accept.
std::uint16_t closed_port() {
    std::uint16_t port = 0;
    ::close(bound_socket(port));
    return port;
}

}  // namespace vesk_client_core::test_support

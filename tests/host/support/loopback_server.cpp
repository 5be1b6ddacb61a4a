/*
 * Runs a scripted TCP peer on one background thread, which serves one connection at a time. The
 * constructor binds the listener and opens a wake pipe before it starts the thread, and the thread
 * then loops through accept, read, record and answer. The destructor writes to the pipe to end
 * that loop, joins the thread and only then closes the descriptors. The mutex guards the request
 * list and the connection count, which the thread updates while a test reads copies.
 */
#include "tests/host/support/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace client_lib::testing {

namespace {

// Writes all bytes; false when the peer went away.
bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE; without it SIGPIPE would end
        // the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the kernel picks a free port, and getsockname below reads it back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot listen on loopback";
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the descriptors without a lock. After a failed setup the
    // thread is not joinable and the destructor skips the join.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    if (wake_[1] >= 0) {
        (void)::write(wake_[1], "x", 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void LoopbackServer::serve() {
    std::vector<int> held;
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Checked before the listener, so a stop wins over a connection that is still waiting.
        if (fds[1].revents != 0) {
            break;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        std::string request;
        char buffer[65536];
        while (request.size() < script_.request_bytes) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // Whatever came with the request (a line feed the client added).
        for (;;) {
            // MSG_DONTWAIT takes only what has already arrived; a blocking read would hang on a
            // client that is waiting for its answer.
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            // Recorded before the answer is sent, so a client that has its answer finds its
            // request in requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        (void)write_all(connection, script_.answer);
        if (script_.hold_open) {
            held.push_back(connection);
        } else {
            ::close(connection);
        }
    }
    for (int fd : held) {
        ::close(fd);
    }
}

}  // namespace client_lib::testing

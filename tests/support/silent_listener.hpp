#pragma once

// Loopback listeners that never answer, for tests of a connect or a write that
// does not finish.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/value/endpoint.hpp"

namespace vesk_client_core::test_support {

class SilentListener {
  public:
    enum class Mode {
        // Its backlog is full and it never accepts: a connect to it hangs.
        NeverAccept,
        // It accepts, with a tiny receive buffer, and never reads: a large
        // write to it stalls.
        AcceptAndIgnore,
    };

    explicit SilentListener(Mode mode);
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener();

    std::uint16_t port() const noexcept { return port_; }
    transport::Endpoint endpoint() const { return {"127.0.0.1", port_}; }

    // Connections accepted so far (AcceptAndIgnore).
    std::size_t accepted() const noexcept { return accepted_.load(); }

  private:
    void accept_loop();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> held_;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

// A loopback port on which nothing listens: a connect to it is refused.
std::uint16_t closed_port();

}  // namespace vesk_client_core::test_support

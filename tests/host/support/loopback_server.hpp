#pragma once

// A TCP server on 127.0.0.1 for the direct relay exchange: each connection
// reads the expected number of request bytes (and whatever else arrived with
// them), then answers as scripted and closes, or keeps the connection open
// until the server stops.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace client_lib::testing {

class LoopbackServer {
  public:
    struct Script {
        std::size_t request_bytes = 0;
        std::string answer;
        // Keep the connection open after the answer instead of closing it.
        bool hold_open = false;
    };

    explicit LoopbackServer(Script script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // The bytes each connection sent, in order of arrival.
    std::vector<std::string> requests() const;
    std::size_t connections() const;

  private:
    void serve();

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::size_t connections_ = 0;
};

}  // namespace client_lib::testing

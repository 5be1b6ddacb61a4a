#pragma once

// "tcp_request": one raw exchange with a relay over plain TCP, without the
// core's signing, verification or relay bookkeeping. Needs no bridge; nothing
// in the host can cancel it.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/result.hpp"
#include "shell/core/command.hpp"

namespace client_lib {

// The time the whole exchange may take.
inline constexpr std::chrono::seconds tcp_request_budget =
    vesk_client_core::transport::exchange_limit;

// Connects to host:port, writes the request's bytes unchanged (nothing
// appended), reads the answer until the relay closes (at most 33,554,432
// bytes) and answers it without leading and trailing Unicode white space;
// "Empty response" when nothing is left, else the transport's error text.
vesk_client_core::runtime::awaitable<vesk_client_core::Result<std::string, vesk_shell::Failure>>
send_tcp_request(std::string host, std::uint16_t port, std::string request,
                 std::chrono::milliseconds budget = tcp_request_budget);

// The command: `host` (text), `port` (unsigned 16-bit), `request` (text).
vesk_shell::awaitable<vesk_shell::Reply> tcp_request(const vesk_shell::Request& request);

}  // namespace client_lib

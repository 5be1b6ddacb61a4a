#pragma once

// Operations (deadline and cancellation), the clock, and the transport that
// exchanges one request with a relay (at an Endpoint, core/value/endpoint.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/endpoint.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::transport {

// Wall-clock milliseconds since the Unix epoch, for timestamps and for the
// freshness of relay answers. Shared and thread-safe.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
  public:
    std::uint64_t now_ms() const override;

    // Whole milliseconds since the Unix epoch, truncated; 0 before the epoch.
    static std::uint64_t unix_ms(std::chrono::system_clock::time_point instant) noexcept;
};

using Instant = std::chrono::steady_clock::time_point;

// What every relay exchange and long task runs under: cancelling the token (or
// a token it derives from) or reaching the deadline on the monotonic clock ends
// it. Shared by reference among the tasks that run under it; its token may be
// cancelled from any thread.
struct Operation {
    std::shared_ptr<const Clock> clock;
    runtime::CancellationToken token;
    Instant deadline;

    // A system clock, a new token and the deadline now + budget (saturating).
    static Operation with_budget(std::chrono::steady_clock::duration budget);

    // Cancelled when the token is cancelled; otherwise DeadlineReached when the
    // deadline is now or past; otherwise success.
    Result<void> check() const;

    // Runs the future under the operation. When check fails, its error is the
    // result and the future never starts. Otherwise, at every wake-up: the token
    // cancelled gives Cancelled; else the future finished gives its result
    // unchanged; else the deadline passed gives DeadlineReached. The losing
    // future is cancelled and has unwound before run returns.
    template <class T>
    runtime::awaitable<Result<T>> run(runtime::awaitable<Result<T>> future) const;

    // The same for a future whose value is not a Result.
    template <class T>
    runtime::awaitable<Result<T>> run(runtime::awaitable<T> future) const;
};

// Exchanges one request with a relay: the request bytes go out whole, the
// answer text comes back. Shared and thread-safe; the awaitable may run on any
// worker. The operation must outlive the exchange.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual runtime::awaitable<Result<std::string>> exchange(Endpoint endpoint, std::string request,
                                                             const Operation& operation) const = 0;
};

// The largest relay answer the program accepts, in bytes.
inline constexpr std::size_t max_relay_response = 33554432;

// The longest one TCP exchange may take.
inline constexpr std::chrono::seconds exchange_limit{10};

// The deadline of an exchange that starts at now: the earlier of the
// operation's deadline and now + exchange_limit.
Instant exchange_deadline(Instant operation_deadline, Instant now) noexcept;

// One TCP connection per exchange: the request is written whole, the answer
// read in reads of at most 8192 bytes until the relay closes the connection,
// at most max_response bytes, and it must be UTF-8. No TLS, reuse or retry.
class TcpTransport final : public Transport {
  public:
    explicit TcpTransport(std::size_t max_response = max_relay_response)
        : max_response(max_response) {}

    runtime::awaitable<Result<std::string>> exchange(Endpoint endpoint, std::string request,
                                                     const Operation& operation) const override;

    std::size_t max_response;
};

namespace detail {

// A resolved socket address: a numeric IPv4 or IPv6 address and a port.
struct SocketAddress {
    std::string ip;
    std::uint16_t port = 0;
};

// TcpTransport's send step after name resolution: connects to the first of the
// addresses that accepts, in order, then writes and reads. No deadline of its
// own; exposed for the tests of the address order.
runtime::awaitable<Result<std::string>> send_to_addresses(std::vector<SocketAddress> addresses,
                                                          std::string request,
                                                          std::size_t max_response);

template <class T>
runtime::awaitable<Result<T>> as_result(runtime::awaitable<T> future) {
    co_return Result<T>(co_await std::move(future));
}

}  // namespace detail

// ---------------------------------------------------------------------------

template <class T>
runtime::awaitable<Result<T>> Operation::run(runtime::awaitable<Result<T>> future) const {
    if (Result<void> checked = check(); !checked) {
        co_return std::move(checked).error();
    }
    std::optional<Result<T>> result;
    std::vector<runtime::awaitable<void>> branches;
    branches.push_back(runtime::store_into(std::move(future), &result));
    const auto outcome = co_await runtime::race(std::move(branches), token, deadline);
    switch (outcome.kind) {
        case runtime::RaceOutcome::Kind::Cancelled:
            co_return Error::Cancelled;
        case runtime::RaceOutcome::Kind::Deadline:
            co_return Error::DeadlineReached;
        case runtime::RaceOutcome::Kind::Branch:
            break;
    }
    co_return std::move(*result);
}

template <class T>
runtime::awaitable<Result<T>> Operation::run(runtime::awaitable<T> future) const {
    return run(detail::as_result(std::move(future)));
}

}  // namespace vesk_client_core::transport

#include "core/relay/transport.hpp"

#include "core/runtime/runtime.hpp"

namespace vesk_client_core::transport {

namespace {

constexpr std::size_t max_address_length = 260;

bool host_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

}  // namespace

Result<Endpoint> Endpoint::parse(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.size() > max_address_length || colon == 0) {
        return Error::InvalidRelayAddress;
    }
    const std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    for (char c : host) {
        if (!host_byte(c)) {
            return Error::InvalidRelayAddress;
        }
    }
    if (port_text.empty() || port_text.size() > 5) {
        return Error::InvalidRelayAddress;
    }
    std::uint32_t port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') {
            return Error::InvalidRelayAddress;
        }
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) {
        return Error::InvalidRelayAddress;
    }
    return Endpoint{std::string(host), static_cast<std::uint16_t>(port)};
}

std::string Endpoint::display() const {
    return host + ":" + std::to_string(port);
}

std::uint64_t SystemClock::now_ms() const {
    return unix_ms(std::chrono::system_clock::now());
}

std::uint64_t SystemClock::unix_ms(std::chrono::system_clock::time_point instant) noexcept {
    const auto since_epoch = instant.time_since_epoch();
    if (since_epoch < since_epoch.zero()) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Operation Operation::with_budget(std::chrono::steady_clock::duration budget) {
    return Operation{std::make_shared<SystemClock>(), runtime::CancellationToken(),
                     runtime::saturating_add(std::chrono::steady_clock::now(), budget)};
}

Result<void> Operation::check() const {
    if (token.is_cancelled()) {
        return Error::Cancelled;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        return Error::DeadlineReached;
    }
    return ok();
}

Instant exchange_deadline(Instant operation_deadline, Instant now) noexcept {
    return std::min(operation_deadline, runtime::saturating_add(now, exchange_limit));
}

}  // namespace vesk_client_core::transport

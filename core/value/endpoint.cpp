/*
 * Splits a relay address at its last colon and accepts it only if host characters and port range
 * hold; display writes it back.
 */
#include "core/value/endpoint.hpp"

namespace vesk_client_core::transport {

namespace {

constexpr std::size_t max_address_length = 260;

bool host_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

}  // namespace

Result<Endpoint> Endpoint::parse(std::string_view text) {
    // With the last colon as the separator, an earlier one falls into the host and is refused
    // there, as in an IPv6 address.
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
    // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros pass:
    // "00080" becomes port 80 and is displayed as "80".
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

}  // namespace vesk_client_core::transport

#pragma once

// Relay addresses.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value/result.hpp"

namespace vesk_client_core::transport {

// A relay address: a host name or IPv4 address exactly as written, and a port.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;

    // host ":" port; the only way from text to an Endpoint. Any rejection is
    // InvalidRelayAddress.
    static Result<Endpoint> parse(std::string_view text);

    // The host, a colon and the port in decimal without leading zeros.
    std::string display() const;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

}  // namespace vesk_client_core::transport

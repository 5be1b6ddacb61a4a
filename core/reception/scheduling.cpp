#include "core/reception/scheduling.hpp"

#include <algorithm>

namespace vesk_client_core {

namespace json {

Parsed<scheduling::PassLimit> Codec<scheduling::PassLimit>::read(const Value& v) {
    auto count = Codec<std::uint32_t>::read(v);
    if (!count) {
        return std::move(count).error();
    }
    switch (*count) {
        case 1:
            return scheduling::PassLimit::One;
        case 3:
            return scheduling::PassLimit::Three;
        default:
            return JsonError{"maxPasses must be 1 or 3"};
    }
}

}  // namespace json

namespace scheduling {

json::Parsed<SyncRequest> read_sync_request_argument(const json::Value& argument) {
    // The record reader takes the object and the array form and names the
    // record for any other value.
    return json::from_value<SyncRequest>(argument);
}

namespace {

// Reasons after which retrying by itself cannot help.
constexpr std::array<std::string_view, 6> terminal_reasons{
    "no-relays",     "cancelled",        "no-identity",
    "storage-error", "identity-changed", "secrets-unavailable"};

constexpr std::uint32_t max_failures = 4;
constexpr std::chrono::seconds base_delay{5};
constexpr std::chrono::seconds max_delay{60};

}  // namespace

std::optional<std::chrono::seconds> Cadence::after(const reception::SyncResult& result) {
    if (std::find(terminal_reasons.begin(), terminal_reasons.end(), result.reason) !=
        terminal_reasons.end()) {
        failures = 0;
        return std::nullopt;
    }
    if (result.distinct_relays_responded != 0) {
        failures = 0;
        return base_delay;
    }
    if (result.reason == "busy") {
        return base_delay;
    }
    failures = std::min(failures + 1, max_failures);
    return std::min(base_delay * (std::int64_t{1} << failures), max_delay);
}

}  // namespace scheduling

}  // namespace vesk_client_core

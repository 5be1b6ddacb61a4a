#pragma once

// How a reception run is asked for, and when the background loop runs again.
// Why a run happens (SyncTrigger) is a value record: core/value/sync_trigger.hpp.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/record.hpp"
#include "core/value/sync_result.hpp"
#include "core/value/sync_trigger.hpp"

namespace vesk_client_core::scheduling {

// One pass or three; written as the number 1 or 3.
enum class PassLimit : std::uint8_t { One, Three };

// A request for one reception run.
struct SyncRequest {
    std::string request_id;
    SyncTrigger trigger = SyncTrigger::Foreground;
    std::uint64_t budget_ms = 0;
    PassLimit max_passes = PassLimit::One;

    friend bool operator==(const SyncRequest&, const SyncRequest&) = default;
};

// The reader of a command argument that holds a request: the object or the
// array form; any other value fails as an invalid type expecting "struct
// SyncRequest". The message is the reader's own, for the caller to wrap.
json::Parsed<SyncRequest> read_sync_request_argument(const json::Value& argument);

// The background loop's back-off: the count of consecutive failed runs.
struct Cadence {
    std::uint32_t failures = 0;

    // The delay before the next run after this result, or none when the loop
    // should not retry by itself; updates the count.
    std::optional<std::chrono::seconds> after(const reception::SyncResult& result);

    friend bool operator==(const Cadence&, const Cadence&) = default;
};

}  // namespace vesk_client_core::scheduling

namespace vesk_client_core::json {

template <>
struct Codec<scheduling::PassLimit> {
    // An integer that fits 32 unsigned bits, then 1 or 3.
    static Parsed<scheduling::PassLimit> read(const Value& v);
    static Value write(scheduling::PassLimit limit) {
        return Value(std::uint64_t{limit == scheduling::PassLimit::One ? 1u : 3u});
    }
};

template <>
struct RecordTraits<scheduling::SyncRequest> {
    using R = scheduling::SyncRequest;
    static constexpr std::string_view name = "struct SyncRequest";
    static constexpr auto fields =
        std::make_tuple(field("requestId", &R::request_id), field("trigger", &R::trigger),
                        field("budgetMs", &R::budget_ms), field("maxPasses", &R::max_passes));
};

}  // namespace vesk_client_core::json

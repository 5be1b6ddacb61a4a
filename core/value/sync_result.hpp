/*
 * Carries the outcome of a reception run as plain counters, two times and a reason text, and lists
 * the JSON key for each of them. The struct does no checking of its own: numbers start at zero and
 * texts empty, so whatever a run doesn't set is reported that way.
 */
#pragma once

// What a reception run reports.

#include <cstdint>
#include <string>

#include "core/value/record.hpp"

namespace vesk_client_core::reception {

struct SyncResult {
    std::string request_id;
    std::string reason;  // "completed", "partial", "busy", "deadline", ...
    std::uint32_t passes_completed = 0;
    std::uint64_t distinct_relays_responded = 0;
    std::uint32_t messages_added = 0;
    std::uint32_t duplicates = 0;
    std::uint32_t rejected_envelopes = 0;
    std::uint32_t acknowledgements_succeeded = 0;
    std::uint32_t acknowledgements_failed = 0;
    std::uint32_t acknowledgements_deferred = 0;
    std::uint64_t started_at = 0;
    std::uint64_t finished_at = 0;
};

}  // namespace vesk_client_core::reception

namespace vesk_client_core::json {

// Written only: the value form for events and the text form for command answers.
template <>
struct RecordTraits<reception::SyncResult> {
    using R = reception::SyncResult;
    static constexpr std::string_view name = "struct SyncResult";
    // Each entry ties a JSON key to a member pointer, so renaming a member leaves the key as it
    // was, while changing the literal changes what readers of the JSON see. A member added to the
    // struct stays out of this list until it gets its own entry.
    static constexpr auto fields = std::make_tuple(
        field("requestId", &R::request_id), field("reason", &R::reason),
        field("passesCompleted", &R::passes_completed),
        field("distinctRelaysResponded", &R::distinct_relays_responded),
        field("messagesAdded", &R::messages_added), field("duplicates", &R::duplicates),
        field("rejectedEnvelopes", &R::rejected_envelopes),
        field("acknowledgementsSucceeded", &R::acknowledgements_succeeded),
        field("acknowledgementsFailed", &R::acknowledgements_failed),
        field("acknowledgementsDeferred", &R::acknowledgements_deferred),
        field("startedAt", &R::started_at), field("finishedAt", &R::finished_at));
};

}  // namespace vesk_client_core::json

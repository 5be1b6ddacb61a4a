#pragma once

// What each trigger allows a reception run, and the reason a run reports.

#include <cstdint>
#include <string>

#include "core/reception/scheduling.hpp"
#include "core/value/result.hpp"
#include "core/value/sync_result.hpp"

namespace vesk_client_core::reception {

struct TriggerRule {
    // The most milliseconds a run of the trigger may take.
    std::uint64_t budget_cap_ms = 0;
    // The run ends as cancelled when background reception is off.
    bool needs_background = false;
    // Three passes when the request asks for three (else always one).
    bool three_passes = false;
    // The run is refused at once as cancelled.
    bool refused = false;
};

TriggerRule rule_for(scheduling::SyncTrigger trigger) noexcept;

// The passes a run makes for the request.
std::uint32_t passes_for(const scheduling::SyncRequest& request) noexcept;

// The reason of a run from the outcome of its work and its counters.
std::string reason_for(const Result<void>& outcome, const SyncResult& result);

}  // namespace vesk_client_core::reception

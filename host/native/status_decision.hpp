#pragma once

// How the reception status shown to the web interface follows from the
// store's readiness, the run lock, the poll loop and the settings: one pure
// decision, shared by "native_reception_status" and the "status-changed" event.

#include <optional>
#include <string>

#include "core/value/diagnostics.hpp"
#include "core/value/reception_status.hpp"

namespace client_lib::native::status {

using vesk_client_core::diagnostics::Outcome;
using vesk_client_core::reception_status::BackgroundAvailability;
using vesk_client_core::reception_status::ReceptionState;

struct StatusInputs {
    bool reception_ready = false;
    bool run_lock_held = false;
    ReceptionState loop_state = ReceptionState::Unavailable;
    bool background_enabled = false;
    // The outcome of the last recorded run, if any.
    std::optional<Outcome> last_outcome;
};

struct StatusDecision {
    ReceptionState state = ReceptionState::Unavailable;
    BackgroundAvailability background_availability = BackgroundAvailability::Unavailable;
    std::optional<std::string> detail_code;

    friend bool operator==(const StatusDecision&, const StatusDecision&) = default;
};

// The first matching row wins:
//   not ready                 -> unavailable, "migration-required"
//   run lock held             -> running
//   loop "running" (no lock)  -> idle
//   loop "unavailable"        -> unavailable, the last outcome's name
//   otherwise                 -> the loop's state
// Background availability is "disabled" whenever background reception is off,
// else "unavailable" in the two unavailable rows and "available" otherwise.
StatusDecision decide_status(const StatusInputs& inputs);

}  // namespace client_lib::native::status

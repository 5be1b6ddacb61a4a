/*
 * Prepares the two availability values that a branch may need, both already Disabled when
 * background reception is off, and then leaves through the first branch that applies.
 */
#include "host/native/status_decision.hpp"

#include "core/value/record.hpp"

namespace client_lib::native::status {

namespace json = vesk_client_core::json;

StatusDecision decide_status(const StatusInputs& in) {
    const BackgroundAvailability off = BackgroundAvailability::Disabled;
    const BackgroundAvailability available =
        in.background_enabled ? BackgroundAvailability::Available : off;
    const BackgroundAvailability unavailable =
        in.background_enabled ? BackgroundAvailability::Unavailable : off;

    // Tested before the lock: a store that is not ready answers unavailable even while a run holds
    // the lock.
    if (!in.reception_ready) {
        return {ReceptionState::Unavailable, unavailable, "migration-required"};
    }
    if (in.run_lock_held) {
        return {ReceptionState::Running, available, std::nullopt};
    }
    switch (in.loop_state) {
        // Reached only with the lock free. With background reception off, this case gives Idle and
        // Disabled.
        case ReceptionState::Running:
            return {ReceptionState::Idle, available, std::nullopt};
        case ReceptionState::Unavailable: {
            std::optional<std::string> detail;
            if (in.last_outcome) {
                detail.emplace(json::name_of(*in.last_outcome));
            }
            return {ReceptionState::Unavailable, unavailable, std::move(detail)};
        }
        // Named one by one without a default, so a compiler can warn when a new state is not
        // handled.
        case ReceptionState::Idle:
        case ReceptionState::Scheduled:
        case ReceptionState::Paused:
            break;
    }
    return {in.loop_state, available, std::nullopt};
}

}  // namespace client_lib::native::status

/*
 * Chains the bridge and the session check into one awaitable step, so a command gets both together
 * or the failure of whichever step failed first.
 */
#include "host/native/generation_bridge.hpp"

#include <utility>

#include "host/native/session_check.hpp"

namespace client_lib::native {

awaitable<vesk_client_core::Result<BridgeSession, vesk_shell::Failure>> bridge_for_generation(
    const vesk_shell::AppHandle& app, std::uint64_t expected_generation) {
    auto obtained = co_await bridge(app);
    if (!obtained) {
        co_return std::move(obtained).error();
    }
    SharedBridge shared = std::move(obtained).value();
    auto checked = check_generation(shared->database, expected_generation);
    if (!checked) {
        co_return std::move(checked).error();
    }
    // The pointer is moved out here, after its database has served the check.
    co_return BridgeSession{std::move(shared), std::move(checked).value()};
}

}  // namespace client_lib::native

/*
 * Starts notification passes as detached tasks, with or without a context describing the run that
 * led to them.
 */
#include "host/native/notification_pass.hpp"

#include <utility>

#include "core/notifications/pass.hpp"
#include "core/runtime/runtime.hpp"

namespace client_lib::native::notifications {

namespace {

using vesk_client_core::diagnostics::AppState;

// Takes the bridge by value: the spawned task can outlive the caller's reference, and the
// coroutine's frame keeps the bridge alive until the pass ends.
awaitable<void> pass(SharedBridge bridge, std::optional<RunContext> context) {
    std::shared_ptr<const vesk_client_core::reception::Visibility> visibility = bridge->visibility;
    auto running = vesk_client_core::notifications::run_pass(
        bridge->database, std::move(visibility), std::move(context));
    // The result is left to the pass's own journal and the next pass.
    (void)co_await std::move(running);
}

}  // namespace

void schedule_context(const SharedBridge& bridge, std::optional<RunContext> context) {
    vesk_client_core::runtime::spawn(pass(bridge, std::move(context)));
}

void after_pull(const SharedBridge& bridge, vesk_client_core::scheduling::SyncTrigger trigger) {
    // The focus is read now, not when the spawned pass gets its turn, so a later change does not
    // alter this context.
    const AppState state = bridge->foreground.load() ? AppState::Foreground : AppState::Background;
    schedule_context(bridge, RunContext{trigger, state});
}

}  // namespace client_lib::native::notifications

#include "host/native/sync.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/reception/engine.hpp"
#include "core/relay/transport.hpp"
#include "core/value/record.hpp"
#include "host/native/bridge.hpp"
#include "host/native/events.hpp"
#include "host/native/generation_bridge.hpp"
#include "host/native/notification_pass.hpp"
#include "host/native/operations.hpp"
#include "host/native/reception_engine.hpp"

namespace client_lib::native::commands {

namespace {

namespace json = vesk_client_core::json;
namespace transport = vesk_client_core::transport;
using vesk_client_core::reception::ReceptionEngine;
using vesk_client_core::reception::SyncResult;
using vesk_client_core::scheduling::SyncRequest;
using vesk_client_core::scheduling::SyncTrigger;
using vesk_shell::Failure;
using vesk_shell::Reply;

}  // namespace

// Any other trigger, such as the one the poll loop uses in the background, gives false, which
// native_sync answers with "invalid-ui-trigger".
bool is_ui_trigger(SyncTrigger trigger) noexcept {
    return trigger == SyncTrigger::Foreground || trigger == SyncTrigger::Manual;
}

vesk_shell::awaitable<Reply> native_sync(const vesk_shell::Request& request) {
    auto args = request.args.get<SyncRequest, std::uint64_t>("request", "expectedGeneration");
    if (!args) {
        co_return std::move(args).error();
    }
    auto [sync, expected] = std::move(args).value();
    if (!is_ui_trigger(sync.trigger)) {
        co_return Failure{"invalid-ui-trigger"};
    }
    auto checked = co_await bridge_for_generation(request.app, expected);
    if (!checked) {
        co_return std::move(checked).error();
    }
    const auto [shared, session] = std::move(checked).value();

    const std::uint64_t budget_ms = std::min(sync.budget_ms, max_sync_budget_ms);
    const transport::Operation operation =
        transport::Operation::with_budget(std::chrono::milliseconds(budget_ms));
    auto registered = TrackedOperation::register_operation(shared, sync.request_id, operation);
    if (!registered) {
        co_return std::move(registered).error();
    }
    SyncResult result;
    {
        const TrackedOperation tracked = std::move(registered).value();
        const ReceptionEngine engine = reception_engine(*shared, session);
        const SyncTrigger trigger = sync.trigger;
        // A copy of the operation: the same deadline and token as the entry's.
        const transport::Operation run_operation = tracked.operation();
        auto running = engine.synchronize(std::move(sync), run_operation);
        result = co_await std::move(running);

        notifications::after_pull(shared, trigger);
        events::data(request.app, shared, session);
        events::status(request.app);
        // The registration goes here: its token is cancelled and its entry removed.
    }
    co_return json::to_value(result);
}

}  // namespace client_lib::native::commands

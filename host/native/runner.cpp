#include "host/native/runner.hpp"

#include <mutex>
#include <utility>

#include "core/reception/engine.hpp"
#include "core/runtime/channels.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"
#include "host/native/events.hpp"
#include "host/native/notification_pass.hpp"
#include "host/native/operations.hpp"
#include "host/native/reception_engine.hpp"

namespace client_lib::native {

namespace {

namespace json = vesk_client_core::json;
namespace poll_loop = vesk_client_core::poll_loop;
using vesk_client_core::reception::ReceptionEngine;
using vesk_client_core::reception::SyncResult;
using vesk_client_core::reception_status::ReceptionState;
using vesk_client_core::scheduling::PassLimit;
using vesk_client_core::scheduling::SyncRequest;
using vesk_client_core::scheduling::SyncTrigger;
using vesk_client_core::store::Session;
using vesk_client_core::transport::Operation;

// Sends "vesk-reception-status" for every state the loop publishes after the
// subscription; ends with the loop's status channel.
awaitable<void> forward_status(vesk_shell::AppHandle app,
                               vesk_client_core::runtime::WatchReceiver<ReceptionState> changes) {
    for (;;) {
        // False means the channel has ended, which ends this task as well; no other stop signal is
        // needed.
        const bool changed = co_await changes.changed();
        if (!changed) {
            co_return;
        }
        events::status(app);
    }
}

}  // namespace

namespace runner {

// With the counter at 7 this run is "native-7" and the next "native-8". The increment is a single
// step, so two callers don't get the same name.
std::string Runner::next_run_name() const {
    return "native-" + std::to_string(run_counter_.fetch_add(1));
}

awaitable<SyncResult> Runner::run(SyncTrigger trigger, Operation operation) const {
    SharedBridge bridge = bridge_.lock();
    if (!bridge) {
        // The state keeps the bridge for the life of the process, so this
        // only happens while the process is being torn down: the run is
        // reported as cancelled, and nothing is announced.
        SyncResult cancelled;
        cancelled.request_id = next_run_name();
        cancelled.reason = "cancelled";
        cancelled.started_at = cancelled.finished_at = operation.clock->now_ms();
        co_return cancelled;
    }

    std::optional<Session> session;
    if (auto read = bridge->database.session(); read) {
        session = std::move(*read);
    }
    const ReceptionEngine engine = reception_engine(*bridge, session);

    // Same clock and deadline, a handle on the loop's token.
    Operation run_operation = operation;
    SyncRequest request{next_run_name(), trigger, run_budget_ms, PassLimit::One};
    auto running = engine.synchronize(std::move(request), run_operation);
    SyncResult result = co_await std::move(running);

    notifications::after_pull(bridge, trigger);

    if (session && bridge->database.check_session(*session)) {
        events::data(app_, bridge, *session);
        events::status(app_);
        json::Object payload;
        payload.append("generation", json::Value(session->generation));
        payload.append("result", json::to_value(result));
        app_.emit(events::reception, json::Value(std::move(payload)));
    }
    co_return result;
}

void start(const SharedBridge& bridge, const vesk_shell::AppHandle& app) {
    // The runner holds the bridge weakly because the bridge comes to own the loop's control; a
    // strong pointer here could keep both alive in a circle.
    auto runner = std::make_shared<const Runner>(std::weak_ptr<NativeBridge>(bridge), app);
    poll_loop::PollControl control = poll_loop::start(runner);
    // Subscribes before the control is moved into the bridge on the next line, after which the
    // local one must not be used.
    vesk_client_core::runtime::spawn(forward_status(app, control.subscribe_status()));
    bridge->poll.set(std::move(control));
}

StoreAllowance read_allowance(const NativeBridge& bridge) {
    auto read = bridge.database.session();
    if (!read || !*read) {
        return {};
    }
    const Session& session = **read;
    auto ready = bridge.database.reception_ready(session);
    if (!ready || !*ready) {
        return {};
    }
    auto settings =
        bridge.database.read_value<vesk_client_core::model::ReceptionSettings>(session, "settings");
    if (!settings) {
        return {};
    }
    return {.may_run = true, .background_enabled = settings->background_enabled};
}

std::optional<SyncTrigger> trigger_for(const StoreAllowance& allowance, bool foreground) {
    if (!allowance.may_run) {
        return std::nullopt;
    }
    if (foreground) {
        return SyncTrigger::Foreground;
    }
    if (allowance.background_enabled) {
        return SyncTrigger::DesktopBackground;
    }
    return std::nullopt;
}

std::optional<SyncTrigger> trigger_for(const NativeBridge& bridge) {
    const StoreAllowance allowance = read_allowance(bridge);
    return trigger_for(allowance, bridge.foreground.load());
}

void apply(const NativeBridge& bridge, const StoreAllowance& allowance, bool wake) {
    poll_loop::PollControl* poll = bridge.poll.get();
    if (poll == nullptr) {
        return;
    }
    // The focus is read here, not with the store: a refresh that read the
    // store before a later focus change would otherwise set the trigger of
    // the older focus after the newer refresh had set its own. Under the
    // lock, the refresh that acts last reads the focus last.
    std::lock_guard lock(bridge.refresh_mutex);
    poll->activate(trigger_for(allowance, bridge.foreground.load()));
    if (wake) {
        poll->wake();
    }
}

void refresh(const NativeBridge& bridge, bool wake) {
    if (bridge.poll.get() == nullptr) {
        return;
    }
    const StoreAllowance allowance = read_allowance(bridge);
    apply(bridge, allowance, wake);
}

}  // namespace runner

void window_activity(const vesk_shell::AppHandle& app, bool focused) {
    NativeState& state = app.state<NativeState>();
    SharedBridge bridge;
    {
        auto held = state.slot().lock();
        if (held.poisoned() || !*held) {
            return;
        }
        // Lock order: NativeState, then the visible-peer slot.
        if (!focused) {
            (*held)->visibility->clear();
        }
        bridge = *held;
    }
    // Stored before the task is submitted, since trigger_for reads it there. The refresh reads the
    // database, which blocks, so it goes to the blocking pool; gaining focus also wakes the loop,
    // losing it just updates the trigger.
    bridge->foreground.store(focused);
    app.runtime().blocking_pool().submit(
        [bridge = std::move(bridge), focused] { runner::refresh(*bridge, focused); });
}

void shutdown(const vesk_shell::AppHandle& app) {
    SharedBridge bridge;
    {
        auto held = app.state<NativeState>().slot().lock();
        if (held.poisoned() || !*held) {
            return;
        }
        bridge = *held;
    }
    bridge->visibility->clear();
    if (poll_loop::PollControl* poll = bridge->poll.get(); poll != nullptr) {
        // The loop is told to stop before the running operations are cancelled, so that it doesn't
        // answer a cancelled pull with a new one.
        poll->stop();
    }
    cancel_all(*bridge);
}

}  // namespace client_lib::native

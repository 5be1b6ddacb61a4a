#pragma once

// The host's side of background reception: the poll loop's runner, which
// performs one reception run per request and announces it; the choice of
// the loop's trigger from the store, the settings and the window's focus;
// the window's focus itself; and the stop of everything at exit.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/reception/poll_loop.hpp"
#include "core/reception/scheduling.hpp"
#include "core/value/sync_result.hpp"
#include "host/native/bridge.hpp"
#include "shell/core/app_handle.hpp"

namespace client_lib::native {

namespace runner {

// Every poll-loop run asks for this budget and one pass.
inline constexpr std::uint64_t run_budget_ms = 300000;

class Runner final : public vesk_client_core::poll_loop::PollRunner {
  public:
    Runner(std::weak_ptr<NativeBridge> bridge, vesk_shell::AppHandle app)
        : bridge_(std::move(bridge)), app_(std::move(app)) {}

    // One run: the session read at its start, an engine of its own, the
    // notification pass, and, when the session still holds at the end,
    // the revision, the status and "vesk-reception" with {generation, result}.
    vesk_client_core::runtime::awaitable<vesk_client_core::reception::SyncResult> run(
        vesk_client_core::scheduling::SyncTrigger trigger,
        vesk_client_core::transport::Operation operation) const override;

    // "native-" and the next value of the run counter (1 first); never reset.
    std::string next_run_name() const;

  private:
    std::weak_ptr<NativeBridge> bridge_;
    vesk_shell::AppHandle app_;
    mutable std::atomic<std::uint64_t> run_counter_{1};
};

// Starts the poll loop for the bridge (paused), the forwarder of its status
// changes, and fills the bridge's poll slot. From within the runtime.
void start(const SharedBridge& bridge, const vesk_shell::AppHandle& app);

// What the store allows, whatever the focus: no run without a session,
// before the store is ready for reception or when the settings cannot be
// read; else whether background reception is on. Blocking.
struct StoreAllowance {
    bool may_run = false;
    bool background_enabled = false;
};
StoreAllowance read_allowance(const NativeBridge& bridge);

// The trigger the loop should have: none when the store allows no run;
// "foreground" while the window has the focus; "desktop-background" while it
// has not and background reception is on; else none.
std::optional<vesk_client_core::scheduling::SyncTrigger> trigger_for(
    const StoreAllowance& allowance, bool foreground);
// The same from the store and the focus as they are now. Blocking.
std::optional<vesk_client_core::scheduling::SyncTrigger> trigger_for(const NativeBridge& bridge);

// Sets the loop's trigger from the allowance and the focus as it is now, and
// wakes the loop when wake is true; one refresh acts at a time, so the one
// that acts last has read the latest focus. Nothing while the poll slot is
// empty.
void apply(const NativeBridge& bridge, const StoreAllowance& allowance, bool wake);

// read_allowance, then apply. Blocking.
void refresh(const NativeBridge& bridge, bool wake);

}  // namespace runner

// A focus change of the main window (its close or hiding counts as a loss):
// clears the visible peer on a loss, records the focus and refreshes the loop
// on the blocking pool, waking it on a gain. Nothing before the bridge exists.
// Main thread.
void window_activity(const vesk_shell::AppHandle& app, bool focused);

// Clears the visible peer, stops the loop and cancels every tracked request.
// Waits for nothing; later calls find nothing left to do. Main thread.
void shutdown(const vesk_shell::AppHandle& app);

}  // namespace client_lib::native

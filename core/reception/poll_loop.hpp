#pragma once

// The background poll loop: while a trigger is active it has a runner perform
// one reception run at a time, waits between runs as the cadence says, and
// publishes the state of background reception. One task on the asynchronous
// runtime, steered through PollControl from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/reception/scheduling.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/channels.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/reception_status.hpp"
#include "core/value/result.hpp"
#include "core/value/sync_result.hpp"

namespace vesk_client_core::poll_loop {

using reception_status::ReceptionState;
using scheduling::SyncTrigger;

// The budget of the operation each run gets.
inline constexpr std::chrono::seconds run_budget{300};

// Performs one reception run. Held as a shared, thread-safe object.
class PollRunner {
  public:
    virtual ~PollRunner() = default;

    // A future that performs the run under the operation, which it takes
    // over: cancelling the operation's token must end the run. It resolves
    // with a result whatever happens.
    virtual runtime::awaitable<reception::SyncResult> run(SyncTrigger trigger,
                                                          transport::Operation operation) const = 0;
};

// The loop's source of time: the waits between runs and the operations of the
// runs. The system's by default; tests give their own.
class PollTime {
  public:
    virtual ~PollTime() = default;

    // Waits for the delay; Cancelled when the wait is cancelled first.
    virtual runtime::awaitable<Result<void>> sleep(std::chrono::milliseconds delay) const = 0;

    // A new operation with its own token and the given budget from now.
    virtual transport::Operation operation(std::chrono::milliseconds budget) const = 0;
};

// Timer sleeps on the monotonic clock and operations on the system clock.
class SystemPollTime final : public PollTime {
  public:
    runtime::awaitable<Result<void>> sleep(std::chrono::milliseconds delay) const override;
    transport::Operation operation(std::chrono::milliseconds budget) const override;
};

// The loop's steering value.
struct State {
    // The trigger of the loop's runs; none means paused.
    std::optional<SyncTrigger> trigger;
    // Raised by wake(); only the change itself matters.
    std::uint64_t wake = 0;
    // Raised by restart(); a run started under an older one is abandoned.
    std::uint64_t generation = 0;
};

// Owns the loop's own sender of the status channel. Its end, whenever the loop
// task ends, publishes "paused" before the sender goes.
class StatusLifetime {
  public:
    explicit StatusLifetime(runtime::WatchSender<ReceptionState> sender)
        : sender_(std::move(sender)) {}
    StatusLifetime(StatusLifetime&& other) noexcept : sender_(std::move(other.sender_)) {
        other.sender_.reset();
    }
    StatusLifetime& operator=(StatusLifetime&&) = delete;
    StatusLifetime(const StatusLifetime&) = delete;
    StatusLifetime& operator=(const StatusLifetime&) = delete;
    ~StatusLifetime();

    void publish(ReceptionState state) { sender_->send(state); }

  private:
    std::optional<runtime::WatchSender<ReceptionState>> sender_;
};

// Steers the loop; kept by the host for the life of the process. Every
// operation may be called from any thread. When the last copy goes, the loop
// ends; after the loop ended, the operations change values nobody reads.
class PollControl {
  public:
    // Sets the trigger; the same trigger as now (both none included) changes
    // nothing and does not wake the loop.
    void activate(std::optional<SyncTrigger> trigger);
    // Wakes the loop: a waiting loop with a trigger runs at once.
    void wake();
    // Abandons a run in progress (or the wait) and starts over at once.
    void restart();
    // Ends the loop and the run in progress; does not wait for them.
    void stop();

    ReceptionState status() const;
    // A receiver of the status that reports only later changes.
    runtime::WatchReceiver<ReceptionState> subscribe_status() const;

  private:
    friend PollControl start(std::shared_ptr<const PollRunner> runner,
                             std::shared_ptr<const PollTime> time);
    PollControl(runtime::WatchSender<State> state, runtime::CancellationToken token,
                runtime::WatchSender<ReceptionState> status)
        : state_(std::move(state)), token_(std::move(token)), status_(std::move(status)) {}

    runtime::WatchSender<State> state_;
    runtime::CancellationToken token_;
    runtime::WatchSender<ReceptionState> status_;
};

// Creates the channels (no trigger, status "paused") and the token and spawns
// the loop on the current runtime; must be called from within the runtime.
PollControl start(std::shared_ptr<const PollRunner> runner,
                  std::shared_ptr<const PollTime> time = std::make_shared<SystemPollTime>());

}  // namespace vesk_client_core::poll_loop

#include "core/reception/poll_loop.hpp"

#include <utility>
#include <vector>

#include "core/runtime/race.hpp"

namespace vesk_client_core::poll_loop {

namespace {

using runtime::awaitable;
using runtime::CancellationToken;
using runtime::WatchReceiver;

// Whether a run noted under `generation` is abandoned by the state.
bool abandons(const State& state, std::uint64_t generation) {
    return !state.trigger || state.generation != generation;
}

// Waits for a state change, the delay (when given, measured from now) or the
// token: true to go on (a change, or the delay elapsed), false to stop (the
// token cancelled, or the channel closed).
awaitable<bool> wait(WatchReceiver<State>& state, std::optional<std::chrono::seconds> delay,
                     const CancellationToken& token, const PollTime& time) {
    std::optional<bool> changed;
    std::optional<Result<void>> slept;
    std::vector<awaitable<void>> branches;
    branches.push_back(runtime::store_into(state.changed(), &changed));
    if (delay) {
        branches.push_back(runtime::store_into(
            time.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(*delay)), &slept));
    }
    const runtime::RaceOutcome outcome =
        co_await runtime::race(std::move(branches), token, runtime::no_deadline);
    if (outcome.kind != runtime::RaceOutcome::Kind::Branch) {
        co_return false;
    }
    if (outcome.branch == 0) {
        co_return *changed;
    }
    co_return true;
}

// Watches the state while a run is in progress: a change that pauses the loop
// or raises the generation abandons the run (its token is cancelled, the run
// goes on to its early end). Returns only when the channel is closed: the
// loop then ends as when it is stopped, its own token cancelled, so that the
// run goes as a dropped one.
awaitable<void> watch_run(WatchReceiver<State>& state, std::uint64_t generation,
                          CancellationToken loop_token, CancellationToken run_token,
                          bool* abandoned) {
    for (;;) {
        const bool changed = co_await state.changed();
        if (!changed) {
            // Closed, or cut short because the race is decided.
            if (state.is_closed()) {
                loop_token.cancel();
            }
            co_return;
        }
        if (abandons(state.borrow(), generation)) {
            *abandoned = true;
            run_token.cancel();
        }
    }
}

struct RunOutcome {
    // None when the loop has to end.
    std::optional<reception::SyncResult> result;
    bool abandoned = false;
};

awaitable<RunOutcome> run_one(const PollRunner& runner, const PollTime& time,
                              WatchReceiver<State>& state, const CancellationToken& token,
                              SyncTrigger trigger) {
    const std::uint64_t generation = state.borrow().generation;
    transport::Operation operation = time.operation(run_budget);
    // The run's token goes with the loop's and can be cancelled alone.
    operation.token = token.child();
    const CancellationToken run_token = operation.token;

    std::optional<reception::SyncResult> result;
    bool abandoned = false;
    std::vector<awaitable<void>> branches;
    branches.push_back(runtime::store_into(runner.run(trigger, std::move(operation)), &result));
    branches.push_back(watch_run(state, generation, token, run_token, &abandoned));
    // The token first, then the run, then the closed channel; the losers are
    // cancelled and unwound. A run given up with the loop (the loop's token,
    // or the closed channel, which cancels it) is unwound here too, but its
    // token went with the loop's, so it leaves no journal entry.
    const runtime::RaceOutcome outcome =
        co_await runtime::race(std::move(branches), token, runtime::no_deadline);
    if (outcome.kind != runtime::RaceOutcome::Kind::Branch || outcome.branch != 0) {
        run_token.cancel();
        co_return RunOutcome{};
    }
    // A change that came while the run was ending counts as seen during the
    // run, so that when it is seen does not depend on the scheduling of the
    // two branches.
    if (state.has_changed() && abandons(state.borrow_and_update(), generation)) {
        abandoned = true;
    }
    co_return RunOutcome{std::move(result), abandoned};
}

awaitable<void> run_loop(std::shared_ptr<const PollRunner> runner,
                         std::shared_ptr<const PollTime> time, WatchReceiver<State> state,
                         CancellationToken token, StatusLifetime status) {
    scheduling::Cadence cadence;
    for (;;) {
        if (!state.borrow().trigger) {
            status.publish(ReceptionState::Paused);
        }
        std::optional<SyncTrigger> trigger;
        for (;;) {
            if (token.is_cancelled()) {
                co_return;
            }
            trigger = state.borrow_and_update().trigger;
            if (trigger) {
                break;
            }
            const bool go_on = co_await wait(state, std::nullopt, token, *time);
            if (!go_on) {
                co_return;
            }
        }

        status.publish(ReceptionState::Running);
        RunOutcome outcome = co_await run_one(*runner, *time, state, token, *trigger);
        if (!outcome.result) {
            co_return;
        }
        const std::optional<std::chrono::seconds> delay = cadence.after(*outcome.result);
        const bool has_trigger = state.borrow().trigger.has_value();
        if (outcome.abandoned && has_trigger) {
            cadence.failures = 0;
            continue;
        }
        if (!has_trigger) {
            status.publish(ReceptionState::Paused);
        } else if (!delay) {
            status.publish(ReceptionState::Unavailable);
        } else {
            status.publish(ReceptionState::Scheduled);
        }
        const bool go_on = co_await wait(state, delay, token, *time);
        if (!go_on) {
            co_return;
        }
    }
}

}  // namespace

awaitable<Result<void>> SystemPollTime::sleep(std::chrono::milliseconds delay) const {
    return runtime::sleep_for(delay);
}

transport::Operation SystemPollTime::operation(std::chrono::milliseconds budget) const {
    return transport::Operation::with_budget(budget);
}

StatusLifetime::~StatusLifetime() {
    if (sender_) {
        sender_->send(ReceptionState::Paused);
    }
}

void PollControl::activate(std::optional<SyncTrigger> trigger) {
    state_.send_if_modified([&](State& state) {
        if (state.trigger == trigger) {
            return false;
        }
        state.trigger = trigger;
        return true;
    });
}

void PollControl::wake() {
    state_.send_if_modified([](State& state) {
        ++state.wake;
        return true;
    });
}

void PollControl::restart() {
    state_.send_if_modified([](State& state) {
        ++state.generation;
        return true;
    });
}

void PollControl::stop() {
    token_.cancel();
}

ReceptionState PollControl::status() const {
    return status_.borrow();
}

WatchReceiver<ReceptionState> PollControl::subscribe_status() const {
    return status_.subscribe();
}

PollControl start(std::shared_ptr<const PollRunner> runner, std::shared_ptr<const PollTime> time) {
    auto [state_sender, state_receiver] = runtime::watch(State{});
    CancellationToken token;
    auto [status_sender, status_receiver] = runtime::watch(ReceptionState::Paused);
    StatusLifetime lifetime(status_sender);
    runtime::spawn(run_loop(std::move(runner), std::move(time), std::move(state_receiver), token,
                            std::move(lifetime)));
    return PollControl(std::move(state_sender), std::move(token), std::move(status_sender));
}

}  // namespace vesk_client_core::poll_loop

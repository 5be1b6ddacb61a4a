#pragma once

// The reception engine: everything one reception run needs. Built per run by
// its user, cheap to build, dropped after the run.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/crypto/identity.hpp"
#include "core/reception/foreground_completion.hpp"
#include "core/reception/progress.hpp"
#include "core/reception/scheduling.hpp"
#include "core/reception/visibility.hpp"
#include "core/relay/authenticated.hpp"
#include "core/relay/relay_pool.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/diagnostics.hpp"
#include "core/value/json.hpp"
#include "core/value/result.hpp"
#include "core/value/sync_result.hpp"
#include "core/vault/secrets.hpp"

namespace vesk_client_core::reception {

// Relay candidates one pull pass takes at most, and the distinct relays whose
// answers end it early.
inline constexpr std::size_t pass_candidates = 10;
inline constexpr std::size_t pass_relays = 2;
// The pause before every pass but the first.
inline constexpr std::chrono::seconds pass_pause{5};
// The least time left after the passes for a discovery.
inline constexpr std::chrono::seconds discovery_margin{1};

// The relay public-key texts that answered a poll during one run.
using RespondingKeys = relay_pool::KeySet;

struct ReceptionEngine {
    // The local store (a file path).
    store::Database store;
    // The session the run is bound to; when absent, the store's current one.
    std::optional<store::Session> session;
    std::shared_ptr<const transport::Transport> transport;
    // Loads the session's identity.
    std::shared_ptr<const Secrets> secrets;
    // The peer whose conversation is on screen.
    std::shared_ptr<const Visibility> visibility;
    // Live progress for an observer; none in the desktop host's engines.
    std::shared_ptr<SyncProgressState> progress;
    // Applied to the run's diagnostic before it is stored; none on the desktop.
    std::optional<foreground_completion::CompletionObservation> completion;
    // Written into the run's diagnostic.
    diagnostics::AppState app_state = diagnostics::AppState::Unknown;

    // The engine with its session replaced.
    ReceptionEngine for_session(store::Session given) const {
        ReceptionEngine engine = *this;
        engine.session = std::move(given);
        return engine;
    }

    // One reception run for the request, under the operation, whose deadline
    // is lowered to the request's budget capped by its trigger. Never fails:
    // every failure becomes the result's reason, with the counts reached
    // before it. Stores the run's diagnostic when a session exists, unless
    // the operation's token was cancelled through its parent (the run was
    // dropped with the loop that started it). The engine must outlive the
    // awaited call.
    runtime::awaitable<SyncResult> synchronize(scheduling::SyncRequest request,
                                               transport::Operation operation) const;

    // The work of a run under the run lock: checks, the identity, one or three
    // pull passes and, time permitting, a discovery. Fills the result's
    // counters; used by synchronize.
    runtime::awaitable<Result<void>> execute(const scheduling::SyncRequest& request,
                                             const transport::Operation& operation,
                                             SyncResult& result) const;

    // One sweep over at most pass_candidates relays: poll, store, acknowledge;
    // it ends early once pass_relays distinct relays answered. Cancelled,
    // IdentityChanged and StorageFailed end it at once; other failures of one
    // relay are recorded as that relay's.
    runtime::awaitable<Result<void>> pull_pass(const store::Session& session,
                                               const crypto::Identity& identity,
                                               const relay_pool::RelayPool& pool,
                                               const transport::Operation& operation,
                                               SyncResult& result,
                                               RespondingKeys& responding) const;

    // One relay's envelopes: each read, opened, stored and queued; then the
    // queued ids acknowledged in order with the same client.
    runtime::awaitable<Result<void>> receive_batch(const json::Array& envelopes,
                                                   const store::Session& session,
                                                   const crypto::Identity& identity,
                                                   const authenticated::AuthenticatedClient& client,
                                                   const transport::Endpoint& endpoint,
                                                   const transport::Operation& operation,
                                                   SyncResult& result) const;
};

}  // namespace vesk_client_core::reception

#pragma once

// Which relays the client may use and in which order; the known-relay list
// kept current with every outcome and pruned; discovery of further relays in
// automatic mode. The pool keeps nothing in memory: every operation reads the
// store afresh, and every change is one relay-state transaction.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/relay/authenticated.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/model.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::relay_pool {

// Known relays that are not origins kept at most.
inline constexpr std::size_t max_known_relays = 100;
// Failures from which an entry not seen for longer than stale_after_ms goes.
inline constexpr std::uint32_t stale_failures = 5;
inline constexpr std::uint64_t stale_after_ms = 604'800'000;  // 7 days
// The least time between two discoveries.
inline constexpr std::uint64_t discovery_interval_ms = 600'000;  // 10 minutes
// The most relays one discovery answer may announce.
inline constexpr std::size_t max_discovered = 20;

// The order and pruning that every recorded outcome restores: entries sorted
// by seenAt, newest first (stable); then, origins aside, entries with at least
// stale_failures failures older than stale_after_ms at `now` removed, and of
// the others only the first max_known_relays kept.
void sort_and_prune(model::RelayState& state, const std::vector<std::string>& origins,
                    std::uint64_t now);

// Relay keys met in one sweep over the candidates.
using KeySet = std::set<std::string, std::less<>>;

// The failures that end a whole pass over the candidates (a send job's or a
// pull pass, and the job or run with it) instead of costing one relay its turn:
// Cancelled, IdentityChanged and StorageFailed.
bool stops_the_pass(Error error) noexcept;

// What a sweep asks of each relay it admits, at its endpoint (a push, or a
// poll with its batch): the key that finally answered (after a
// re-identification, the relay's new key) or the relay's failure.
using RelayWork =
    std::function<runtime::awaitable<Result<std::string>>(transport::Endpoint endpoint)>;
// What a sweep does with each answer before the relay's success is recorded;
// a failure ends the sweep.
using AnswerHook = std::function<Result<void>(const std::string& key)>;

class RelayPool {
  public:
    // The pool and its relay client for the session.
    RelayPool(store::Database store, store::Session session,
              std::shared_ptr<const transport::Transport> transport)
        : client(store, session, std::move(transport)),
          store(std::move(store)),
          session(std::move(session)) {}

    // The allowed relays: the origins, and in automatic mode the known relays
    // too; sorted by bytes, without duplicates.
    Result<std::vector<std::string>> addresses() const;

    // Whether the address is one of addresses().
    Result<bool> allowed(std::string_view address) const;

    // One allowed address per distinct relay (grouped by pinned key; an
    // address without one is a relay of its own), each chosen uniformly in its
    // group, in a uniformly random order.
    Result<std::vector<std::string>> candidates() const;

    // Records a relay's outcome in its entry, if it has one (success: seen at
    // now, no failures; failure: one more, saturating), then sorts and prunes.
    // The state is written and the revision raised in every case.
    Result<void> result(std::string_view address, bool success, std::uint64_t now) const;

    // One discovery when it is due (automatic mode, candidates known, the last
    // one at least discovery_interval_ms ago): asks one known relay for
    // others and pins those that prove the key they were announced with. The
    // operation must outlive the awaited call, and so must the pool.
    runtime::awaitable<Result<void>> discover(const transport::Operation& operation) const;

    // One sweep over the relays, the pass of a send job and of a pull: at most
    // `limit` of the candidates, in their order, each using one unit whatever
    // becomes of it. For each: the operation and the session are checked
    // (their failure ends the sweep) and an address no longer allowed is
    // passed over; the relay is identified without forcing, passed over when
    // its key was met before in this sweep or the address stopped being
    // allowed, and given the work. An answer's key counts as met and as
    // answering, `answered` runs, and the relay's success is recorded; the
    // sweep ends once `wanted` distinct keys answered. A failure of the
    // identification or of the work is the relay's: an error that stops the
    // pass ends the sweep with it, any other is recorded for the address
    // (unless the operation itself has ended, whose error ends the sweep).
    // The result: the keys that answered. The pool and the operation must
    // outlive the awaited call.
    runtime::awaitable<Result<KeySet>> sweep(std::size_t limit, std::size_t wanted, RelayWork work,
                                             AnswerHook answered,
                                             const transport::Operation& operation) const;

    authenticated::AuthenticatedClient client;
    store::Database store;
    store::Session session;

  private:
    // The relay key of a candidate that is to be visited: identified without
    // forcing, not met before in this sweep (the key joins `tried`) and still
    // allowed. Nothing when the candidate is to be passed over; an error is a
    // failure of that relay.
    runtime::awaitable<Result<std::optional<std::string>>> admit(
        const std::string& address, const transport::Endpoint& endpoint, KeySet& tried,
        const transport::Operation& operation) const;

    // A relay's failure during a sweep, as sweep describes it.
    Result<void> record_failure(std::string_view address, Error error,
                                const transport::Operation& operation) const;

    // The due test and its record, in one transaction.
    Result<bool> take_discovery_turn(std::uint64_t now) const;
    // Handshakes with the announced relays, pinning those that prove their key.
    runtime::awaitable<Result<void>> meet_announced(json::Array announced,
                                                    const transport::Operation& operation) const;
};

}  // namespace vesk_client_core::relay_pool

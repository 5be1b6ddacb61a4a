/*
 * Chooses relays and keeps their records. addresses says which relays may be used, candidates
 * reduces them to one address per pinned key in random order, and sweep visits those in turn:
 * admit identifies a relay, the caller's work runs at it, and result writes the outcome back. The
 * shared state is the relay state in the store, read again between steps because the mode, the
 * origins or the pins can change while a coroutine waits. discover uses the same candidates to ask
 * one relay for others, and meet_announced has those prove their keys.
 */
#include "core/relay/relay_pool.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/crypto/codec.hpp"
#include "core/crypto/thread_random.hpp"
#include "core/value/text_member.hpp"

namespace vesk_client_core::relay_pool {

namespace {

// The key pinned for the address text.
std::optional<std::string> pinned_key(const model::RelayState& state, std::string_view address) {
    const model::KnownRelay* entry = model::pinned_entry(state, address);
    return entry != nullptr ? std::optional<std::string>(entry->public_key) : std::nullopt;
}

// Zero when the clock stands behind the stored time. With now 100 and since 150, a plain
// subtraction would wrap to almost 2^64 and make a fresh entry look ancient.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) noexcept {
    return now > since ? now - since : 0;
}

}  // namespace

bool stops_the_pass(Error error) noexcept {
    return error == Error::Cancelled || error == Error::IdentityChanged ||
           error == Error::StorageFailed;
}

void sort_and_prune(model::RelayState& state, const std::vector<std::string>& origins,
                    std::uint64_t now) {
    std::vector<model::KnownRelay>& contacts = state.contacts;
    if (contacts.size() >= 2) {
        std::stable_sort(contacts.begin(), contacts.end(),
                         [](const model::KnownRelay& a, const model::KnownRelay& b) {
                             return a.seen_at > b.seen_at;
                         });
    }
    // In list order: origins stay uncounted, stale entries go uncounted, and
    // of the rest only the first max_known_relays stay.
    std::vector<model::KnownRelay> kept;
    kept.reserve(contacts.size());
    std::size_t counted = 0;
    for (model::KnownRelay& entry : contacts) {
        const bool origin =
            std::find(origins.begin(), origins.end(), entry.address) != origins.end();
        if (!origin) {
            // Both conditions are needed and the age test is strict: five failures and 604,800,001
            // ms since the entry was seen remove it, exactly 604,800,000 ms do not, and four
            // failures keep it at any age.
            if (entry.failures >= stale_failures && elapsed(now, entry.seen_at) > stale_after_ms) {
                continue;
            }
            // Since the list is sorted newest first, the entries beyond the limit are the ones
            // seen longest ago. Origins and stale entries have not raised the count: with 3
            // origins in the list, up to 103 entries can stay.
            if (++counted > max_known_relays) {
                continue;
            }
        }
        kept.push_back(std::move(entry));
    }
    contacts = std::move(kept);
}

Result<std::vector<std::string>> RelayPool::addresses() const {
    VESK_TRY_ASSIGN(std::vector<std::string> list,
                    store.read_value<std::vector<std::string>>(session, "origins"));
    VESK_TRY_ASSIGN(const model::RelayMode mode,
                    store.read_value<model::RelayMode>(session, "relayMode"));
    if (mode == model::RelayMode::Automatic) {
        VESK_TRY_ASSIGN(const model::RelayState state,
                        store.read_value<model::RelayState>(session, "relayState"));
        for (const model::KnownRelay& entry : state.contacts) {
            list.push_back(entry.address);
        }
    }
    std::stable_sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

Result<bool> RelayPool::allowed(std::string_view address) const {
    VESK_TRY_ASSIGN(const std::vector<std::string> list, addresses());
    return std::find(list.begin(), list.end(), address) != list.end();
}

Result<std::vector<std::string>> RelayPool::candidates() const {
    VESK_TRY_ASSIGN(const model::RelayState state,
                    store.read_value<model::RelayState>(session, "relayState"));
    VESK_TRY_ASSIGN(const std::vector<std::string> list, addresses());
    // Keyed by the pinned key, or by the address itself; std::map orders the
    // keys by bytes.
    std::map<std::string, std::vector<std::string>> groups;
    // With A and B pinned to K1 and C unpinned, the groups are K1 with A and B, and C with itself,
    // which gives two candidates and not three.
    for (const std::string& address : list) {
        groups[pinned_key(state, address).value_or(address)].push_back(address);
    }
    std::vector<std::string> chosen;
    chosen.reserve(groups.size());
    for (const auto& [key, members] : groups) {
        chosen.push_back(members[crypto::uniform_index(members.size())]);
    }
    crypto::shuffle(chosen);
    return chosen;
}

Result<void> RelayPool::result(std::string_view address, bool success, std::uint64_t now) const {
    return store.edit_relay_state(
        session, [&](model::RelayState& state, const std::vector<std::string>& origins) {
            // A failure leaves seen_at alone, so the age that sort_and_prune tests runs from the
            // last success or from the pinning.
            if (model::KnownRelay* entry = model::pinned_entry(state, address)) {
                if (success) {
                    entry->seen_at = now;
                    entry->failures = 0;
                } else if (entry->failures != std::numeric_limits<std::uint32_t>::max()) {
                    // Stops at the maximum, because a wrap to 0 would turn a long run of failures
                    // into none.
                    ++entry->failures;
                }
            }
            sort_and_prune(state, origins, now);
        });
}

Result<bool> RelayPool::take_discovery_turn(std::uint64_t now) const {
    return store.edit_relay_state(
        session, [&](model::RelayState& state, const std::vector<std::string>&) {
            // With no earlier discovery on record, one is due. With the last one at 1,000,000 the
            // next is due from 1,600,000 on; a clock set back gives an elapsed time of 0 and so is
            // not due.
            const bool due = !state.last_discovery ||
                             elapsed(now, *state.last_discovery) >= discovery_interval_ms;
            if (due) {
                // The turn is used up here, before the request goes out, so a discovery that fails
                // is not repeated until the interval has passed.
                state.last_discovery = now;
            }
            return due;
        });
}

runtime::awaitable<Result<std::optional<std::string>>> RelayPool::admit(
    const std::string& address, const transport::Endpoint& endpoint, KeySet& tried,
    const transport::Operation& operation) const {
    VESK_CO_TRY_ASSIGN(std::string key,
                       co_await client.identify(endpoint, false, std::nullopt, operation));
    // candidates groups by the keys pinned at that moment, so an address that was unpinned then
    // may prove a key already met under another address. It is passed over here and not counted as
    // failed.
    if (!tried.insert(key).second) {
        co_return std::nullopt;
    }
    // identify may have waited on the network, during which the mode or the list can change, so
    // the permission is read again before the relay is given any work.
    VESK_CO_TRY_ASSIGN(const bool still_allowed, allowed(address));
    if (!still_allowed) {
        co_return std::nullopt;
    }
    co_return std::optional<std::string>(std::move(key));
}

runtime::awaitable<Result<KeySet>> RelayPool::sweep(std::size_t limit, std::size_t wanted,
                                                    RelayWork work, AnswerHook answered,
                                                    const transport::Operation& operation) const {
    VESK_CO_TRY_ASSIGN(const std::vector<std::string> found, candidates());
    KeySet tried;
    KeySet answering;
    const std::size_t taken = std::min(found.size(), limit);
    for (std::size_t i = 0; i < taken; ++i) {
        const std::string& address = found[i];
        VESK_CO_TRY(operation.check());
        VESK_CO_TRY(store.check_session(session));
        VESK_CO_TRY_ASSIGN(const bool still_allowed, allowed(address));
        if (!still_allowed) {
            continue;
        }
        VESK_CO_TRY_ASSIGN(const transport::Endpoint endpoint, transport::Endpoint::parse(address));
        const Result<std::optional<std::string>> admitted =
            co_await admit(address, endpoint, tried, operation);
        if (!admitted) {
            VESK_CO_TRY(record_failure(address, admitted.error(), operation));
            continue;
        }
        if (!*admitted) {
            continue;
        }
        const Result<std::string> answer = co_await work(endpoint);
        if (!answer) {
            VESK_CO_TRY(record_failure(address, answer.error(), operation));
            continue;
        }
        // The answering key can differ from the one admit inserted, when the request re-identified
        // the relay. Adding it keeps a later address with the new key from being given the work
        // again.
        tried.insert(*answer);
        answering.insert(*answer);
        VESK_CO_TRY(answered(*answer));
        VESK_CO_TRY(result(address, true, operation.clock->now_ms()));
        if (answering.size() >= wanted) {
            break;
        }
    }
    co_return answering;
}

Result<void> RelayPool::record_failure(std::string_view address, Error error,
                                       const transport::Operation& operation) const {
    if (stops_the_pass(error)) {
        return error;
    }
    // An operation that ended during the visit may itself have caused the error, so its own error
    // is returned and the relay is not charged with a failure.
    VESK_TRY(operation.check());
    return result(address, false, operation.clock->now_ms());
}

runtime::awaitable<Result<void>> RelayPool::discover(const transport::Operation& operation) const {
    VESK_CO_TRY_ASSIGN(const model::RelayMode mode,
                       store.read_value<model::RelayMode>(session, "relayMode"));
    if (mode == model::RelayMode::Configured) {
        co_return ok();
    }
    VESK_CO_TRY_ASSIGN(const std::vector<std::string> found, candidates());
    if (found.empty()) {
        co_return ok();
    }
    const std::uint64_t now = operation.clock->now_ms();
    // Asked after the candidates are known to exist, so an empty list does not use up the turn.
    VESK_CO_TRY_ASSIGN(const bool due, take_discovery_turn(now));
    if (!due) {
        co_return ok();
    }

    // The source: the first candidate pinned to another key than the last
    // source's (an unpinned one differs from any source but none).
    VESK_CO_TRY_ASSIGN(const model::RelayState state,
                       store.read_value<model::RelayState>(session, "relayState"));
    std::string source = found.front();
    for (const std::string& address : found) {
        if (pinned_key(state, address) != state.last_source) {
            source = address;
            break;
        }
    }
    VESK_CO_TRY_ASSIGN(transport::Endpoint endpoint, transport::Endpoint::parse(source));

    json::Value no_data = json::Object();
    Result<crypto::SignedResponse> answer = co_await client.request(
        std::move(endpoint), "discoverRelays", std::move(no_data), "discoveredRelays", operation);
    if (!answer) {
        VESK_CO_TRY(result(source, false, now));
        co_return std::move(answer).error();
    }

    VESK_CO_TRY_ASSIGN(const model::RelayMode mode_now,
                       store.read_value<model::RelayMode>(session, "relayMode"));
    if (mode_now == model::RelayMode::Configured) {
        co_return ok();
    }
    // An array of 20 passes; 21 elements reject the whole answer, which is not cut down, and the
    // source then gets neither a recorded success nor the place of last_source.
    if (!answer->data.is_array() || answer->data.as_array().size() > max_discovered) {
        co_return Error::UnexpectedRelayResponse;
    }
    const std::string& source_key = answer->auth.public_key;
    VESK_CO_TRY(store.edit_relay_state(
        session, [&](model::RelayState& relay_state, const std::vector<std::string>&) {
            relay_state.last_source = source_key;
        }));
    VESK_CO_TRY(result(source, true, now));

    json::Array announced = std::move(answer->data.as_array());
    co_return co_await meet_announced(std::move(announced), operation);
}

runtime::awaitable<Result<void>> RelayPool::meet_announced(
    json::Array announced, const transport::Operation& operation) const {
    crypto::shuffle(announced);
    std::set<std::string> seen;
    for (const json::Value& element : announced) {
        VESK_CO_TRY(operation.check());
        VESK_CO_TRY_ASSIGN(const model::RelayMode mode,
                           store.read_value<model::RelayMode>(session, "relayMode"));
        if (mode == model::RelayMode::Configured) {
            co_return ok();
        }
        const std::string* key = json::text_member(element, "publicKey");
        // The key is noted before the address is looked at, so a second element with the same key
        // is skipped even when the first had no usable address.
        if (key == nullptr || !crypto::decodes_to(*key, 32) || !seen.insert(*key).second) {
            continue;
        }
        const std::string* address = json::text_member(element, "address");
        if (address == nullptr) {
            continue;
        }
        Result<transport::Endpoint> endpoint = transport::Endpoint::parse(*address);
        if (!endpoint) {
            continue;
        }
        // The announced key is the one the relay must prove, so a relay that
        // holds another key is not pinned.
        std::optional<std::string> expected = *key;
        // Forced because identify would otherwise return a pinned key at once, without contacting
        // the relay or looking at the expected key.
        const Result<std::string> proven =
            co_await client.identify(std::move(*endpoint), true, std::move(expected), operation);
        if (!proven) {
            continue;
        }
        // remember neither sorts nor prunes; recording the success does, so the list is brought
        // back within its limit after a newly pinned relay.
        VESK_CO_TRY(result(*address, true, operation.clock->now_ms()));
    }
    co_return ok();
}

}  // namespace vesk_client_core::relay_pool

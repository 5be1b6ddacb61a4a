// Pull passes: the poll of each relay that the sweep admits, and one relay's
// batch of envelopes with its acknowledgements.

#include <string>
#include <utility>
#include <vector>

#include "core/crypto/envelope.hpp"
#include "core/reception/engine.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::reception {

namespace {

constexpr std::string_view poll_type = "pollEnvelopes";
constexpr std::string_view poll_answer_type = "pollEnvelopesResponse";
constexpr std::string_view acknowledge_type = "acknowledgeEnvelope";
constexpr std::string_view acknowledge_answer_type = "envelopeAcknowledged";

// Polls an admitted relay and hands its envelopes to the batch: the key that
// answered, or the relay's failure.
runtime::awaitable<Result<std::string>> poll(
    const ReceptionEngine& engine, transport::Endpoint endpoint, const store::Session& session,
    const crypto::Identity& identity, const authenticated::AuthenticatedClient& client,
    const transport::Operation& operation, SyncResult& result) {
    // Rebuilt for each try, so a try after a re-identification names the new
    // key and its own request id.
    authenticated::DataFunction poll_data = [&identity, &operation](std::string_view relay_key,
                                                                    std::string_view request_id) {
        // The clock is read inside the callback, so each try carries its own time as well as its
        // own key and request id.
        return identity.poll_data(operation.clock->now_ms(), relay_key, request_id);
    };
    const Result<crypto::SignedResponse> answer =
        co_await client.request_with_data(endpoint, std::string(poll_type), std::move(poll_data),
                                          std::string(poll_answer_type), operation);
    if (!answer) {
        co_return answer.error();
    }
    if (!answer->data.is_array()) {
        co_return Error::UnexpectedRelayResponse;
    }
    const Result<void> batch = co_await engine.receive_batch(
        answer->data.as_array(), session, identity, client, endpoint, operation, result);
    // A relay that answered but whose batch failed yields the error here, not its key.
    if (!batch) {
        co_return batch.error();
    }
    // The key the poll was finally addressed to: after a re-identification it
    // is the relay's new key.
    co_return answer->auth.public_key;
}

}  // namespace

// Wraps poll as the work for one relay and lets the pool's sweep choose the relays and decide when
// to stop. Both callbacks hold references to this call's arguments, which stay valid because the
// sweep is awaited here before the coroutine returns.
runtime::awaitable<Result<void>> ReceptionEngine::pull_pass(const store::Session& session,
                                                            const crypto::Identity& identity,
                                                            const relay_pool::RelayPool& pool,
                                                            const transport::Operation& operation,
                                                            SyncResult& result,
                                                            RespondingKeys& responding) const {
    relay_pool::RelayWork work = [this, &session, &identity, &pool, &operation,
                                  &result](transport::Endpoint endpoint) {
        return poll(*this, std::move(endpoint), session, identity, pool.client, operation, result);
    };
    relay_pool::AnswerHook answered = [&responding, &result](const std::string& key) {
        // The set belongs to the caller, so the count runs on across passes that share it and a
        // key seen again adds nothing: two relays that answer in two passes still count as 2.
        responding.insert(key);
        result.distinct_relays_responded = responding.size();
        return ok();
    };
    const Result<relay_pool::KeySet> swept = co_await pool.sweep(
        pass_candidates, pass_relays, std::move(work), std::move(answered), operation);
    if (!swept) {
        co_return swept.error();
    }
    co_return ok();
}

// Works in two phases: the first loop stores what it can read and open, the second acknowledges
// it, so no id is acknowledged before its message is in the store. The counters are updated as
// each step happens, which keeps them right when an early return cuts the batch short.
runtime::awaitable<Result<void>> ReceptionEngine::receive_batch(
    const json::Array& envelopes, const store::Session& session, const crypto::Identity& identity,
    const authenticated::AuthenticatedClient& client, const transport::Endpoint& endpoint,
    const transport::Operation& operation, SyncResult& result) const {
    // The ids of the envelopes stored now or before, in arrival order.
    std::vector<std::string> queue;
    for (const json::Value& element : envelopes) {
        VESK_CO_TRY(operation.check());
        json::Parsed<crypto::Envelope> envelope = json::from_value<crypto::Envelope>(element);
        // A malformed envelope costs only itself: it is counted as rejected, never queued for
        // acknowledgement, and the rest of the batch goes on.
        if (!envelope) {
            ++result.rejected_envelopes;
            continue;
        }
        VESK_CO_TRY_ASSIGN(const std::optional<model::Contact> contact,
                           store.contact(session, envelope->from));
        // A sender who is not a contact can only have sealed with the user's
        // own key as the sender key.
        const std::string_view sender_key = contact
                                                ? std::string_view(contact->encryption_public_key)
                                                : identity.encryption_public_key.view();
        Result<std::string> content = envelope->decrypt(identity, sender_key);
        if (!content) {
            ++result.rejected_envelopes;
            continue;
        }
        model::Message message;
        message.id = envelope->message_id;
        message.content = std::move(*content);
        // The sender and recipient are moved out only now, after the contact lookup and the
        // decryption have used the envelope.
        message.from = std::move(envelope->from);
        message.to = std::move(envelope->to);
        message.timestamp = json::Value(envelope->timestamp);
        message.sent = false;

        // Asked anew for each envelope, since the conversation on screen may change during the
        // batch. The local string must stay alive through the receive call, which gets only a view
        // of it.
        const std::optional<std::string> visible =
            visibility ? visibility->visible_peer() : std::nullopt;
        const Result<bool> stored = store.receive(
            session, message, visible ? std::optional<std::string_view>(*visible) : std::nullopt);
        if (!stored) {
            // A conflict concerns this one message, so it is rejected without an acknowledgement;
            // any other store failure ends the batch.
            if (stored.error() == Error::MessageConflict) {
                ++result.rejected_envelopes;
                continue;
            }
            // The queue is dropped; its ids stay counted as deferred.
            co_return stored.error();
        }
        // True means the message was new, false that the store already had it. Both cases go on to
        // the queue, so a duplicate is acknowledged as well.
        if (*stored) {
            ++result.messages_added;
        } else {
            ++result.duplicates;
        }
        queue.push_back(std::move(message.id));
        // Counts as deferred from the moment it is queued, so an exit before its acknowledgement
        // leaves the number right without any cleanup.
        ++result.acknowledgements_deferred;
    }

    for (const std::string& id : queue) {
        VESK_CO_TRY(operation.check());
        // Repeated before each acknowledgement because the session may have changed while the
        // previous request was awaited.
        VESK_CO_TRY(store.check_session(session));
        VESK_CO_TRY_ASSIGN(json::Value data,
                           identity.acknowledgement(id, operation.clock->now_ms()));
        const Result<crypto::SignedResponse> answer =
            co_await client.request(endpoint, std::string(acknowledge_type), std::move(data),
                                    std::string(acknowledge_answer_type), operation);
        // Taken off once the request has come back, and put back below if the failure stops the
        // pass. With three queued ids, a success leaves 2 deferred; if the second request then
        // stops the pass, the count goes to 1 and back to 2, the second and third ids.
        --result.acknowledgements_deferred;
        if (!answer) {
            if (relay_pool::stops_the_pass(answer.error())) {
                ++result.acknowledgements_deferred;
                co_return answer.error();
            }
            // The failure is recorded for this id alone; the loop still tries the remaining ids
            // with the same relay.
            ++result.acknowledgements_failed;
            continue;
        }
        // An answer of the expected type is not enough: it must also name this id, otherwise the
        // acknowledgement counts as failed.
        if (authenticated::echoes_message_id(answer->data, id)) {
            ++result.acknowledgements_succeeded;
        } else {
            ++result.acknowledgements_failed;
        }
    }
    co_return ok();
}

}  // namespace vesk_client_core::reception

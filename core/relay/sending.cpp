/*
 * Encrypts one message and delivers it through relays. send checks the session, the contact and
 * the allowed relays, builds the envelope, then spawns a SendJob and waits on a oneshot channel.
 * In the job, deliver repeats pass with growing pauses, and pass lets the pool's sweep call push
 * for a relay and accept for its confirmation. The first confirmation fills the channel, so send
 * can return while the job still looks for further relays; as long as receipt is present, the
 * caller has not been answered.
 */
#include "core/relay/sending.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/crypto/codec.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"

namespace vesk_client_core::sending {

SendingEngine SendingEngine::for_session(store::Session chosen) const {
    SendingEngine engine = *this;
    engine.session = std::move(chosen);
    return engine;
}

VESK_FRAME_DELETE_WARNING_OFF
runtime::awaitable<Result<SendReceipt>> SendingEngine::send(std::string peer, std::string content,
                                                            transport::Operation operation) const {
    VESK_CO_TRY(operation.check());
    VESK_CO_TRY_ASSIGN(const std::optional<store::Session> stored, store.session());
    const std::optional<store::Session>& chosen = session ? session : stored;
    if (!chosen) {
        co_return Error::IdentityNotInitialized;
    }
    // A copy of one session ties the checks, the keys and the job to the same identity, even if
    // the store's session changes meanwhile.
    const store::Session active = *chosen;
    VESK_CO_TRY(store.check_session(active));
    VESK_CO_TRY_ASSIGN(const bool ready, store.reception_ready(active));
    if (!ready) {
        co_return Error::StorageFailed;
    }
    VESK_CO_TRY_ASSIGN(const std::optional<model::Contact> contact, store.contact(active, peer));
    if (!contact) {
        co_return Error::InvalidIdentity;
    }
    relay_pool::RelayPool pool(store, active, transport);
    VESK_CO_TRY_ASSIGN(const std::vector<std::string> allowed, pool.addresses());
    if (allowed.empty()) {
        co_return Error::NoAllowedRelays;
    }

    crypto::Envelope envelope;
    {
        // The keys stay in this block only; the identity wipes itself when it ends.
        auto load = [secrets = secrets, active] { return secrets->load(active); };
        auto loading = runtime::run_blocking(std::move(load), Error::SecretsUnavailable);
        Result<crypto::Identity> identity = co_await operation.run(std::move(loading));
        if (!identity) {
            co_return std::move(identity).error();
        }
        // The session may have changed while the keys were loading, and the loaded identity must
        // match it, or the envelope would be made with another identity's keys.
        VESK_CO_TRY(store.check_session(active));
        if (identity->identity_public_key.view() != active.identity) {
            co_return Error::IdentityChanged;
        }
        std::array<std::uint8_t, 24> nonce{};
        if (!crypto::fill_random(nonce)) {
            co_return Error::InvalidEnvelope;
        }
        const std::uint64_t timestamp = operation.clock->now_ms();
        std::optional<std::string> message_id = crypto::random_uuid();
        if (!message_id) {
            co_return Error::InvalidEnvelope;
        }
        VESK_CO_TRY_ASSIGN(
            envelope, crypto::Envelope::encrypt(*identity, peer, contact->encryption_public_key,
                                                crypto::as_bytes(content), timestamp,
                                                std::move(*message_id), nonce));
    }

    model::Message message;
    message.id = envelope.message_id;
    message.content = std::move(content);
    message.from = active.identity;
    message.to = std::move(peer);
    message.timestamp = json::Value(envelope.timestamp);
    message.sent = true;

    auto channel = runtime::oneshot<Result<SendReceipt>>();
    SendJob job(std::move(channel.first), store, active, std::move(pool), std::move(envelope),
                std::move(message), std::move(operation));
    runtime::spawn(SendJob::run(std::move(job)));

    std::optional<Result<SendReceipt>> outcome = co_await channel.second.recv();
    if (!outcome) {
        co_return Error::NetworkUnavailable;
    }
    co_return std::move(*outcome);
}
VESK_FRAME_DELETE_WARNING_ON

runtime::awaitable<void> SendJob::run(SendJob job) {
    const Result<void> outcome = co_await job.deliver();
    // Once accept has sent the receipt, a later error has no one waiting for it and is dropped.
    if (!outcome && job.receipt) {
        job.receipt->send(outcome.error());
    }
    job.receipt.reset();
}

runtime::awaitable<Result<void>> SendJob::deliver() {
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        if (attempt > 0) {
            // The pauses double: first_pause before the second attempt, twice that before the
            // third, four times before the fourth, as far as max_attempts goes. They run through
            // the operation, and an error from it ends the delivery.
            auto pause = runtime::sleep_for(first_pause * (1 << (attempt - 1)));
            VESK_CO_TRY(co_await operation.run(std::move(pause)));
        }
        // False means that no relay accepted in this pass, and another attempt follows if one is
        // left; an error leaves deliver at once.
        VESK_CO_TRY_ASSIGN(const bool accepted, co_await pass());
        if (accepted) {
            co_return ok();
        }
    }
    co_return Error::NetworkUnavailable;
}

runtime::awaitable<Result<bool>> SendJob::pass() {
    relay_pool::RelayWork work = [this](transport::Endpoint endpoint) {
        return push(std::move(endpoint));
    };
    relay_pool::AnswerHook answered = [this](const std::string&) { return accept(); };
    const Result<relay_pool::KeySet> accepting = co_await pool.sweep(
        max_candidates, wanted_relays, std::move(work), std::move(answered), operation);
    if (!accepting) {
        co_return accepting.error();
    }
    // One accepting relay is enough; falling short of wanted_relays does not bring another
    // attempt.
    co_return !accepting->empty();
}

runtime::awaitable<Result<std::string>> SendJob::push(transport::Endpoint endpoint) const {
    json::Value data = json::to_value(envelope);
    const Result<crypto::SignedResponse> answer =
        co_await pool.client.request(std::move(endpoint), "pushEnvelope", std::move(data),
                                     "envelopeReceptionConfirmation", operation);
    if (!answer) {
        co_return answer.error();
    }
    // An authentic confirmation for another message is the relay's failure, not an acceptance of
    // this one.
    if (!authenticated::echoes_message_id(answer->data, envelope.message_id)) {
        co_return Error::UnexpectedRelayResponse;
    }
    // The key the request was finally addressed to: after a re-identification
    // it is the relay's new key.
    co_return answer->auth.public_key;
}

Result<void> SendJob::accept() {
    VESK_TRY(store.check_session(session));
    if (!receipt) {
        return ok();
    }
    const Result<bool> recorded = store.record_sent(session, message);
    // The receipt is left in place here, so run can report the error. Other storage errors still
    // give a receipt, with false as its last value, because the relay has already confirmed the
    // message.
    if (!recorded && recorded.error() == Error::IdentityChanged) {
        return Error::IdentityChanged;
    }
    receipt->send(SendReceipt{envelope.message_id, envelope.timestamp, recorded.has_value()});
    // Later confirmations in the same sweep find no receipt and return early, so the caller is
    // answered once and the message is not recorded again.
    receipt.reset();
    return ok();
}

}  // namespace vesk_client_core::sending

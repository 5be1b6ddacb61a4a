#pragma once

// Sending one text message: the envelope is sealed and signed for the contact
// and handed to a background job that pushes it to relays. The caller waits
// until the first relay confirmed it (the message is then recorded as sent)
// or the job gave up; the job carries on until a second, distinct relay holds
// the envelope or its candidates ran out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/crypto/envelope.hpp"
#include "core/relay/relay_pool.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/channels.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"
#include "core/value/result.hpp"
#include "core/vault/secrets.hpp"

namespace vesk_client_core::sending {

// Passes over the relays a job makes at most, the pause before the second
// (doubling before each later one), and the candidates one pass visits.
inline constexpr int max_attempts = 3;
inline constexpr std::chrono::seconds first_pause{1};
inline constexpr std::size_t max_candidates = 10;
// Distinct relays that hold the envelope once a pass is done with it.
inline constexpr std::size_t wanted_relays = 2;

// The answer of a send: the message's id and timestamp, and whether it was
// recorded in the store.
struct SendReceipt {
    std::string message_id;
    std::uint64_t timestamp = 0;
    bool recorded = false;

    friend bool operator==(const SendReceipt&, const SendReceipt&) = default;
};

class SendingEngine {
  public:
    SendingEngine(store::Database store, std::optional<store::Session> session,
                  std::shared_ptr<const transport::Transport> transport,
                  std::shared_ptr<const reception::Secrets> secrets)
        : store(std::move(store)),
          session(std::move(session)),
          transport(std::move(transport)),
          secrets(std::move(secrets)) {}

    // The same engine acting for the session.
    SendingEngine for_session(store::Session session) const;

    // Seals the message for the contact and waits for the job's receipt or
    // error. The operation bounds the whole delivery, the background part
    // included: the job runs under it after the receipt. The engine must
    // outlive the awaited call; the job refers to nothing of it.
    runtime::awaitable<Result<SendReceipt>> send(std::string peer, std::string content,
                                                 transport::Operation operation) const;

    store::Database store;
    std::optional<store::Session> session;
    std::shared_ptr<const transport::Transport> transport;
    std::shared_ptr<const reception::Secrets> secrets;
};

// The background delivery of one envelope. It owns everything it uses.
class SendJob {
  public:
    using ReceiptSender = runtime::OneshotSender<Result<SendReceipt>>;

    SendJob(ReceiptSender receipt, store::Database store, store::Session session,
            relay_pool::RelayPool pool, crypto::Envelope envelope, model::Message message,
            transport::Operation operation)
        : receipt(std::move(receipt)),
          store(std::move(store)),
          session(std::move(session)),
          pool(std::move(pool)),
          envelope(std::move(envelope)),
          message(std::move(message)),
          operation(std::move(operation)) {}

    // The task body: up to max_attempts passes; an error while the receipt
    // channel is still present goes to the waiting caller.
    static runtime::awaitable<void> run(SendJob job);

    // At every relay confirmation: the session test, and at the first one the
    // message recorded and the receipt sent. IdentityChanged from the record is
    // the error; any other record failure gives a receipt with recorded false.
    Result<void> accept();

    // Present until a receipt or a final error has been sent.
    std::optional<ReceiptSender> receipt;
    store::Database store;
    store::Session session;
    relay_pool::RelayPool pool;
    crypto::Envelope envelope;
    model::Message message;
    transport::Operation operation;

  private:
    runtime::awaitable<Result<void>> deliver();
    // One sweep over the candidates (RelayPool::sweep); true when a relay
    // accepted.
    runtime::awaitable<Result<bool>> pass();
    // Pushes the envelope to an admitted relay: the key that confirmed it, or
    // the relay's failure.
    runtime::awaitable<Result<std::string>> push(transport::Endpoint endpoint) const;
};

}  // namespace vesk_client_core::sending

namespace vesk_client_core::json {

template <>
struct RecordTraits<sending::SendReceipt> {
    using R = sending::SendReceipt;
    static constexpr std::string_view name = "struct SendReceipt";
    static constexpr auto fields =
        std::make_tuple(field("messageId", &R::message_id), field("timestamp", &R::timestamp),
                        field("recorded", &R::recorded));
};

}  // namespace vesk_client_core::json

#pragma once

// The relay protocol with one relay at a time: the challenge handshake that
// learns and pins a relay's key, requests addressed to that key, and the check
// that every answer is the relay's own, bound to the request and recent.
//
// Wire format, one TCP connection per exchange: the canonical JSON text of the
// request object and one "\n"; the relay answers with one signed answer and
// closes. A request object is {"type", "data", "requestId", "targetPublicKey"};
// the handshake is {"type": "clientIdentityRequest", "requestId": challenge,
// "data": {"challenge": challenge}}. Request ids and challenges are new
// lower-case hyphenated version 4 UUIDs.
//
// Pinned keys are the entries of "contacts" in the stored relay state whose
// address equals the endpoint's display form. Every exchange tests the
// session before and after the network, so an answer that arrives after the
// identity changed is never used.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/signed_response.hpp"
#include "core/value/json.hpp"
#include "core/value/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/relay/transport.hpp"

namespace vesk_client_core::authenticated {

// Relay message types.
inline constexpr std::string_view identity_request_type = "clientIdentityRequest";
inline constexpr std::string_view identity_response_type = "clientIdentityResponse";
inline constexpr std::string_view identity_changed_type = "clientIdentityChanged";

// Builds the data of one try of a request from the relay key and the request
// id of that try.
using DataFunction =
    std::function<Result<json::Value>(std::string_view relay_key, std::string_view request_id)>;

// A new request id or challenge; InvalidEncoding when the random source fails.
Result<std::string> new_request_id();

// Whether an answer's data is an object whose member "messageId" is the text
// message_id (the echo of a push confirmation or an acknowledgement).
bool echoes_message_id(const json::Value& data, std::string_view message_id) noexcept;

// A value built for one task from the store, a session and the shared
// transport; it keeps nothing in memory between calls. Its coroutines refer to
// the client and to the operation: both must outlive the awaited call.
class AuthenticatedClient {
  public:
    AuthenticatedClient(store::Database store, store::Session session,
                        std::shared_ptr<const transport::Transport> transport)
        : store(std::move(store)), session(std::move(session)), transport(std::move(transport)) {}

    // One request line out, one answer back, read but not verified: the
    // operation and the session are tested before and after the transport.
    runtime::awaitable<Result<crypto::SignedResponse>> exchange(
        transport::Endpoint endpoint, json::Value request,
        const transport::Operation& operation) const;

    // The relay's key: the pinned one unless `force`, otherwise learned through
    // the handshake and pinned. With an expected key, a relay that proves
    // another key fails with InvalidSignature and nothing is pinned.
    runtime::awaitable<Result<std::string>> identify(transport::Endpoint endpoint, bool force,
                                                     std::optional<std::string> expected,
                                                     const transport::Operation& operation) const;

    // A signed request whose answer must be authentic and of the expected type,
    // with at most one re-identification when the relay answers with another
    // key. `data` is called once per try.
    runtime::awaitable<Result<crypto::SignedResponse>> request_with_data(
        transport::Endpoint endpoint, std::string type, DataFunction data,
        std::string expected_type, const transport::Operation& operation) const;

    // request_with_data with the same data on every try.
    runtime::awaitable<Result<crypto::SignedResponse>> request(
        transport::Endpoint endpoint, std::string type, json::Value data, std::string expected_type,
        const transport::Operation& operation) const;

    // The key pinned for the endpoint, if any.
    Result<std::optional<std::string>> known_key(const transport::Endpoint& endpoint) const;

    // Pins the key for the endpoint: a new entry at the end, an entry with
    // another key replaced in place (seen now, no failures), an entry with the
    // same key left as it is.
    Result<void> remember(const transport::Endpoint& endpoint, std::string_view key,
                          std::uint64_t now) const;

    store::Database store;
    store::Session session;
    std::shared_ptr<const transport::Transport> transport;
};

}  // namespace vesk_client_core::authenticated

/*
 * Talks to one relay at a time in two layers. exchange writes one line of JSON and parses the one
 * answer without judging whose it is; identify and request_with_data apply the rules of the signed
 * protocol on top of it. A request first asks identify for the relay's key, which known_key reads
 * from the stored relay state or a handshake learns and remember pins. The answer is verified
 * against that key, and one that names another key leads to a forced handshake and one more try.
 */
#include "core/relay/authenticated.hpp"

#include <utility>
#include <vector>

#include "core/crypto/uuid.hpp"
#include "core/value/model.hpp"
#include "core/value/text_member.hpp"

namespace vesk_client_core::authenticated {

namespace {

// Whether the answer's data is an object whose member is a text equal to `expected`.
bool echoes(const json::Value& data, std::string_view member, std::string_view expected) noexcept {
    const std::string* text = json::text_member(data, member);
    return text != nullptr && *text == expected;
}

}  // namespace

Result<std::string> new_request_id() {
    std::optional<std::string> id = crypto::random_uuid();
    if (!id) {
        return Error::InvalidEncoding;
    }
    return std::move(*id);
}

runtime::awaitable<Result<crypto::SignedResponse>> AuthenticatedClient::exchange(
    transport::Endpoint endpoint, json::Value request,
    const transport::Operation& operation) const {
    VESK_CO_TRY(operation.check());
    VESK_CO_TRY(store.check_session(session));
    std::string line = json::stringify(request);
    line.push_back('\n');
    Result<std::string> answer =
        co_await transport->exchange(std::move(endpoint), std::move(line), operation);
    if (!answer) {
        co_return std::move(answer).error();
    }
    VESK_CO_TRY(operation.check());
    VESK_CO_TRY(store.check_session(session));
    json::Parsed<crypto::SignedResponse> parsed = crypto::SignedResponse::from_text(*answer);
    if (!parsed) {
        co_return Error::InvalidEncoding;
    }
    co_return std::move(*parsed);
}

VESK_FRAME_DELETE_WARNING_OFF
runtime::awaitable<Result<std::string>> AuthenticatedClient::identify(
    transport::Endpoint endpoint, bool force, std::optional<std::string> expected,
    const transport::Operation& operation) const {
    VESK_CO_TRY(operation.check());
    if (!force) {
        VESK_CO_TRY_ASSIGN(std::optional<std::string> pinned, known_key(endpoint));
        if (pinned) {
            co_return std::move(*pinned);
        }
    }
    // The challenge doubles as the request id, and the relay must echo it. An answer to an earlier
    // handshake carries another UUID and fails the echo test below.
    VESK_CO_TRY_ASSIGN(const std::string challenge, new_request_id());
    json::Object handshake;
    handshake.append("type", json::Value(identity_request_type));
    handshake.append("requestId", json::Value(challenge));
    handshake.append("data", json::Object{{"challenge", json::Value(challenge)}});
    const json::Value request(std::move(handshake));

    VESK_CO_TRY_ASSIGN(const crypto::SignedResponse answer,
                       co_await exchange(endpoint, request, operation));
    if (answer.type != identity_response_type || !echoes(answer.data, "challenge", challenge)) {
        co_return Error::InvalidSignature;
    }
    // The relay proves that it holds the key it names by signing the bound answer.
    const std::string& key = answer.auth.public_key;
    VESK_CO_TRY(answer.verify(request, key, operation.clock->now_ms()));
    // The signature shows possession of the named key, not that it is the wanted one. The
    // comparison has to stand before remember, or a relay with another key would replace the
    // pinned entry.
    if (expected && *expected != key) {
        co_return Error::InvalidSignature;
    }
    VESK_CO_TRY(remember(endpoint, key, operation.clock->now_ms()));
    co_return key;
}

runtime::awaitable<Result<crypto::SignedResponse>> AuthenticatedClient::request_with_data(
    transport::Endpoint endpoint, std::string type, DataFunction data, std::string expected_type,
    const transport::Operation& operation) const {
    VESK_CO_TRY_ASSIGN(std::string key,
                       co_await identify(endpoint, false, std::nullopt, operation));
    // For example, with K1 pinned and a relay whose answer names K2, the first try is addressed to
    // K1 and fails verification, the forced handshake pins the key the relay proves, and the
    // second try is addressed to that key. A further mismatch ends in InvalidSignature.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Id and data are made anew for each try, since the data may depend on both the relay key
        // and the id.
        VESK_CO_TRY_ASSIGN(std::string request_id, new_request_id());
        VESK_CO_TRY_ASSIGN(json::Value request_data, data(key, request_id));
        json::Object object;
        object.append("type", json::Value(type));
        object.append("data", std::move(request_data));
        object.append("requestId", json::Value(std::move(request_id)));
        object.append("targetPublicKey", json::Value(key));
        const json::Value request(std::move(object));

        VESK_CO_TRY_ASSIGN(crypto::SignedResponse answer,
                           co_await exchange(endpoint, request, operation));
        // A notice of the changed type counts as not authentic even if its signature holds, so it
        // reaches the key comparison below instead of failing as an unexpected type.
        const bool authentic = answer.verify(request, key, operation.clock->now_ms()) &&
                               answer.type != identity_changed_type;
        if (authentic) {
            if (answer.type != expected_type) {
                co_return Error::UnexpectedRelayResponse;
            }
            co_return std::move(answer);
        }
        // Another key in the answer: the relay may have a new one. A full
        // handshake pins it, and the request goes once more to that key.
        if (attempt != 0 || answer.auth.public_key.empty() || answer.auth.public_key == key) {
            break;
        }
        // No expected key is passed: what counts is the key proven in the handshake, whichever one
        // the failed answer named.
        VESK_CO_TRY_ASSIGN(key, co_await identify(endpoint, true, std::nullopt, operation));
    }
    co_return Error::InvalidSignature;
}
VESK_FRAME_DELETE_WARNING_ON

runtime::awaitable<Result<crypto::SignedResponse>> AuthenticatedClient::request(
    transport::Endpoint endpoint, std::string type, json::Value data, std::string expected_type,
    const transport::Operation& operation) const {
    DataFunction same = [data = std::move(data)](std::string_view,
                                                 std::string_view) -> Result<json::Value> {
        // Returns a copy, because the function may run a second time after a re-identification.
        return data;
    };
    co_return co_await request_with_data(std::move(endpoint), std::move(type), std::move(same),
                                         std::move(expected_type), operation);
}

Result<std::optional<std::string>> AuthenticatedClient::known_key(
    const transport::Endpoint& endpoint) const {
    VESK_TRY_ASSIGN(const model::RelayState state,
                    store.read_value<model::RelayState>(session, "relayState"));
    const model::KnownRelay* entry = model::pinned_entry(state, endpoint.display());
    if (entry == nullptr) {
        return std::nullopt;
    }
    return std::optional<std::string>(entry->public_key);
}

Result<void> AuthenticatedClient::remember(const transport::Endpoint& endpoint,
                                           std::string_view key, std::uint64_t now) const {
    const std::string address = endpoint.display();
    return store.edit_relay_state(
        session, [&](model::RelayState& state, const std::vector<std::string>&) {
            model::KnownRelay* entry = model::pinned_entry(state, address);
            if (entry == nullptr) {
                // Appended without sorting or a limit; RelayPool::result restores order and size
                // when it next records an outcome.
                state.contacts.push_back(model::KnownRelay{address, std::string(key), now, 0});
            } else if (entry->public_key != key) {
                *entry = model::KnownRelay{address, std::string(key), now, 0};
            }
        });
}

bool echoes_message_id(const json::Value& data, std::string_view message_id) noexcept {
    return echoes(data, "messageId", message_id);
}

}  // namespace vesk_client_core::authenticated

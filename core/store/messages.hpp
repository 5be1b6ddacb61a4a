#pragma once

// Messages in both directions and the conversation summary of each peer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/connection.hpp"
#include "core/store/session.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::store::messages {

// The integer value of a valid timestamp: a JSON number that, as a double, is
// finite, not negative (-0 counts as 0), integral and at most model::max_timestamp.
std::optional<std::uint64_t> valid_timestamp(const json::Value& timestamp) noexcept;

// The local notification id of a received message: the request hash of
// ["vesk-local-notification-v2", generation, identity, message id, sender].
std::string notification_id(const Session& session, const model::Message& message);

// The duplicate test of a message about to be stored, with the query that
// selects its direction's copy by ?1 peer and ?2 id: false when none is
// stored, true when an equal copy is, MessageConflict when it differs.
Result<bool> stored_copy(Connection& connection, const model::Message& message,
                         std::string_view query);
// Inserts the message row (?1 peer, ?2 id, ?3 body) with the given statement.
Result<void> insert_message(Connection& connection, const model::Message& message,
                            std::string_view query);
// The duplicate test, then the insert when no copy is stored: true when the
// row was inserted, false when an equal copy was already there.
Result<bool> insert_new(Connection& connection, const model::Message& message,
                        std::string_view select, std::string_view insert);

// The peer's conversation, if any (inside the caller's transaction).
Result<std::optional<model::Conversation>> conversation(Connection& connection,
                                                        std::string_view peer);
// Inserts or replaces a conversation, keyed by its peer.
Result<void> put_conversation(Connection& connection, const model::Conversation& conversation);
// Folds a newly stored message into its peer's conversation: the latest
// message by timestamp (ties go to the later one) and the unread count.
Result<void> update_conversation(Connection& connection, const model::Message& message,
                                 bool visible);

}  // namespace vesk_client_core::store::messages

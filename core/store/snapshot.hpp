#pragma once

// The whole local state as the web interface shows it, read in one deferred
// transaction so that its revision identifies exactly the rows returned.

#include <string_view>
#include <vector>

#include "core/value/model.hpp"
#include "core/value/result.hpp"
#include "core/store/connection.hpp"

namespace vesk_client_core::store::snapshot {

// Every row of a statement without parameters, column 0 read as text and
// parsed as R (instances: Contact, Conversation). A database or column failure
// is StorageFailed, a body that does not parse InvalidEncoding.
template <class R>
Result<std::vector<R>> rows(Connection& connection, std::string_view query);

// Contacts and conversations (sorted), as the snapshot holds them; inside the
// caller's transaction.
Result<void> read_records(Connection& connection, model::Snapshot& result);
// "origins", "relayMode", "relayState", "settings" and "revision", each required.
Result<void> read_meta(Connection& connection, model::Snapshot& result);

// Stable: valid lastMessageAt first, newest to oldest; then the others.
void sort_conversations(std::vector<model::Conversation>& conversations);
// Stable: valid timestamps first, oldest to newest; then the others.
void sort_messages(std::vector<model::Message>& messages);

}  // namespace vesk_client_core::store::snapshot

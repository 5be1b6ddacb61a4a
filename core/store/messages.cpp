/*
 * Stores received messages and keeps each peer's conversation summary and notification rows in
 * step with them. The helpers in the inner namespace work on a connection handed to them and open
 * no transaction, so their reads and writes belong together only through the caller's. receive and
 * mark_read are such callers: each takes the write lock, tests the session, changes the rows,
 * raises the revision if there was a change, and commits. Only after the commit do they hand the
 * suppression bound to peer_suppression::remember.
 */
#include "core/store/messages.hpp"

#include <cmath>
#include <limits>

#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
#include "core/store/meta.hpp"
#include "core/store/peer_suppression.hpp"

namespace vesk_client_core::store {

namespace messages {

std::optional<std::uint64_t> valid_timestamp(const json::Value& timestamp) noexcept {
    if (!timestamp.is_number()) {
        return std::nullopt;
    }
    const double value = timestamp.number_as_double();
    // The range is tested before the cast because converting a double that does not fit the
    // integer type is undefined in C++. 5.0 gives 5, while 5.5, -1 and an infinity give nothing.
    if (!std::isfinite(value) || value < 0 || std::trunc(value) != value ||
        value > static_cast<double>(model::max_timestamp)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

std::string notification_id(const Session& session, const model::Message& message) {
    // The sender is hashed along with the message id, so two peers that use the same id get
    // separate notifications. The generation separates the same message received again after the
    // generation was raised.
    return crypto::request_hash(json::Value(json::Array{
        json::Value("vesk-local-notification-v2"), json::Value(session.generation),
        json::Value(session.identity), json::Value(message.id), json::Value(message.from)}));
}

Result<std::optional<model::Conversation>> conversation(Connection& connection,
                                                        std::string_view peer) {
    VESK_TRY_ASSIGN(Statement select,
                    Statement::prepare(connection, "SELECT body FROM conversations WHERE peer=?1"));
    VESK_TRY(select.bind(1, peer));
    VESK_TRY_ASSIGN(const bool row, select.step());
    if (!row) {
        return std::nullopt;
    }
    VESK_TRY_ASSIGN(const std::string body, select.text(0));
    // A body that does not parse ends the call with an error instead of counting as no
    // conversation. Otherwise update_conversation would replace the damaged row with a fresh
    // summary and lose its unread count.
    VESK_TRY_ASSIGN(model::Conversation stored, json::from_text<model::Conversation>(body));
    return std::optional<model::Conversation>(std::move(stored));
}

Result<void> put_conversation(Connection& connection, const model::Conversation& conversation) {
    VESK_TRY_ASSIGN(const std::string body, json::to_text(conversation));
    // The conflict clause relies on peer being the table's primary key; a second write for a peer
    // replaces the body and adds no row.
    VESK_TRY_ASSIGN(Statement upsert,
                    Statement::prepare(connection,
                                       "INSERT INTO conversations(peer,body) VALUES(?1,?2) ON "
                                       "CONFLICT(peer) DO UPDATE SET body=excluded.body"));
    VESK_TRY(upsert.bind(1, conversation.peer_public_key));
    VESK_TRY(upsert.bind(2, body));
    VESK_TRY(upsert.step());
    return ok();
}

Result<void> update_conversation(Connection& connection, const model::Message& message,
                                 bool visible) {
    const std::string& peer = message.peer();
    VESK_TRY_ASSIGN(std::optional<model::Conversation> stored, conversation(connection, peer));
    model::Conversation summary =
        stored ? std::move(*stored) : model::Conversation{peer, message.content, json::Value(), 0};
    const std::optional<std::uint64_t> last = valid_timestamp(summary.last_message_at);
    const std::optional<std::uint64_t> current = valid_timestamp(message.timestamp);
    // With 100 stored, a message at 90 leaves the summary text alone, while one at 100 or 110
    // replaces it. A summary without a valid time gives way to whatever message comes. The unread
    // count below does not depend on this test, so a late, older message still counts as unread.
    if (!last || (current && *current >= *last)) {
        summary.last_message = message.content;
        summary.last_message_at = message.timestamp;
    }
    // A sent message leaves the count as it is. For a received one, a count of 3 becomes 4, or 0
    // when the conversation is visible. A full counter is an error, since adding one would wrap it
    // to 0 and show the conversation as read.
    if (!message.sent) {
        if (visible) {
            summary.unread = 0;
        } else if (summary.unread == std::numeric_limits<std::uint64_t>::max()) {
            return Error::StorageFailed;
        } else {
            summary.unread += 1;
        }
    }
    return put_conversation(connection, summary);
}

Result<bool> stored_copy(Connection& connection, const model::Message& message,
                         std::string_view query) {
    VESK_TRY_ASSIGN(Statement select, Statement::prepare(connection, query));
    VESK_TRY(select.bind(1, message.peer()));
    VESK_TRY(select.bind(2, message.id));
    VESK_TRY_ASSIGN(const bool row, select.step());
    if (!row) {
        return false;
    }
    VESK_TRY_ASSIGN(const std::string body, select.text(0));
    VESK_TRY_ASSIGN(const model::Message stored, json::from_text<model::Message>(body));
    // The whole message is compared, not just its id. If "hi" is stored and the same id arrives
    // with "hello", the caller gets MessageConflict and the stored row stays.
    if (stored != message) {
        return Error::MessageConflict;
    }
    return true;
}

Result<void> insert_message(Connection& connection, const model::Message& message,
                            std::string_view query) {
    VESK_TRY_ASSIGN(const std::string body, json::to_text(message));
    VESK_TRY_ASSIGN(Statement insert, Statement::prepare(connection, query));
    // The bind order is a contract with the callers' SQL. The direction is not bound: the
    // statement itself must write the sent column.
    VESK_TRY(insert.bind(1, message.peer()));
    VESK_TRY(insert.bind(2, message.id));
    VESK_TRY(insert.bind(3, body));
    VESK_TRY(insert.step());
    return ok();
}

Result<bool> insert_new(Connection& connection, const model::Message& message,
                        std::string_view select, std::string_view insert) {
    // The test and the insert need one write transaction around them. If another writer stored the
    // same message in between, the insert would fail on UNIQUE(peer,id,sent) instead of reporting
    // a duplicate.
    VESK_TRY_ASSIGN(const bool duplicate, stored_copy(connection, message, select));
    if (duplicate) {
        return false;
    }
    VESK_TRY(insert_message(connection, message, insert));
    return true;
}

}  // namespace messages

Result<bool> Database::receive(const Session& session, const model::Message& message,
                               std::optional<std::string_view> visible_peer) const {
    // Messages marked as sent, addressed to another identity or without a valid time are refused
    // before the database is opened, so they leave no trace in it.
    if (message.sent || message.to != session.identity ||
        !messages::valid_timestamp(message.timestamp)) {
        return Error::InvalidEnvelope;
    }
    VESK_TRY_ASSIGN(Connection connection, connect());
    // An immediate transaction holds SQLite's write lock from the start, so the session and the
    // duplicate test cannot go stale before the commit.
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(
        const bool inserted,
        messages::insert_new(connection, message,
                             "SELECT body FROM messages WHERE peer=?1 AND id=?2 AND sent=0",
                             "INSERT INTO messages(peer,id,sent,body) VALUES(?1,?2,0,?3)"));
    // A message delivered twice ends here, before the unread count, the notification and the
    // revision are touched, so the repeat is not counted again.
    if (!inserted) {
        transaction.rollback();
        return false;
    }
    const bool visible = visible_peer && *visible_peer == message.from;
    VESK_TRY(messages::update_conversation(connection, message, visible));
    std::optional<peer_suppression::Suppressed> suppressed;
    // This runs before the new notification row exists, so the bound ends just below that row.
    // With rows up to 40 the bound is 40; the new row 41 is inserted as suppressed and is merely
    // looked at by the next call.
    if (visible) {
        // Rows already suppressed are left alone: rewriting them would make every message
        // received in the open conversation write all the earlier rows of the peer again;
        // and only the rows stored since the peer's last suppression are read.
        VESK_TRY_ASSIGN(suppressed, peer_suppression::suppress(connection, session, message.from));
    }
    VESK_TRY_ASSIGN(const model::ReceptionSettings settings,
                    required<model::ReceptionSettings>(connection, "settings"));
    // A row is written in either case. A message that arrives while notifications are off is
    // stored as suppressed, a state that rows do not leave, so turning them on later does not
    // announce it.
    const bool pending = settings.notifications_enabled && !visible;
    // A row that already has this id keeps its state, so a submitted notification is not set back
    // to pending.
    VESK_TRY_ASSIGN(Statement insert,
                    Statement::prepare(connection,
                                       "INSERT INTO notifications(id,peer,message_id,state) "
                                       "VALUES(?1,?2,?3,?4) ON CONFLICT(id) DO NOTHING"));
    VESK_TRY(insert.bind(1, messages::notification_id(session, message)));
    VESK_TRY(insert.bind(2, message.from));
    VESK_TRY(insert.bind(3, message.id));
    VESK_TRY(insert.bind(4, pending ? "pending" : "suppressed"));
    VESK_TRY(insert.step());
    VESK_TRY(bump(transaction));
    VESK_TRY(transaction.commit());
    // Remembering the bound before the commit would be wrong if the commit failed: the rows would
    // still be pending, yet later calls would skip them.
    if (suppressed) {
        peer_suppression::remember(connection, message.from, std::move(*suppressed));
    }
    return true;
}

Result<void> Database::mark_read(const Session& session, std::string_view peer) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    // A peer without a conversation is no error; its notification rows are still suppressed below.
    VESK_TRY_ASSIGN(std::optional<model::Conversation> stored,
                    messages::conversation(connection, peer));
    bool changed = false;
    if (stored && stored->unread != 0) {
        stored->unread = 0;
        VESK_TRY(messages::put_conversation(connection, *stored));
        changed = true;
    }
    // The pending and submitted rows of the peer, read from the peer's last suppression on.
    VESK_TRY_ASSIGN(peer_suppression::Suppressed suppressed,
                    peer_suppression::suppress(connection, session, peer));
    if (suppressed.changed > 0) {
        changed = true;
    }
    // Marking an already read conversation again changes no row and leaves the revision alone. The
    // commit still follows, because the bound may be remembered only from a committed transaction.
    if (changed) {
        VESK_TRY(bump(transaction));
    }
    VESK_TRY(transaction.commit());
    peer_suppression::remember(connection, peer, std::move(suppressed));
    return ok();
}

}  // namespace vesk_client_core::store

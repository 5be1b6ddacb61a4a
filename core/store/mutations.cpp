/*
 * Writes the user's own changes to contacts, sent messages, conversations, settings and relays.
 * The Database methods share one course: test the arguments where there are tests, open a
 * connection and an immediate transaction, check the session, write, raise the revision and
 * commit. The session check lies inside the transaction, so the identity cannot change between the
 * check and the write. An error on the way returns before the commit.
 */
#include "core/store/mutations.hpp"

#include <cmath>

#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
#include "core/store/messages.hpp"
#include "core/store/meta.hpp"
#include "core/value/endpoint.hpp"

namespace vesk_client_core::store {

namespace mutations {

Result<void> validate_contact(const model::Contact& contact) {
    // Finiteness needs its own test: NaN < 0 is false, so NaN would pass the sign test alone, and
    // so would positive infinity. An addedAt of 0 is accepted.
    if (!crypto::decodes_to(contact.identity_public_key, 32) ||
        !crypto::decodes_to(contact.encryption_public_key, 32) || contact.id.empty() ||
        !std::isfinite(contact.added_at) || contact.added_at < 0) {
        return Error::InvalidEncoding;
    }
    return ok();
}

}  // namespace mutations

Result<void> Database::put_contact(const Session& session, const model::Contact& contact) const {
    VESK_TRY(mutations::validate_contact(contact));
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(const std::string body, json::to_text(contact));
    // On a known identity key only the body changes and the row keeps its rowid, so an edited
    // contact keeps its place in rowid order. The conflict is on the identity key, not on the
    // contact's id.
    VESK_TRY_ASSIGN(Statement upsert,
                    Statement::prepare(connection,
                                       "INSERT INTO contacts(identity,body) VALUES(?1,?2) ON "
                                       "CONFLICT(identity) DO UPDATE SET body=excluded.body"));
    VESK_TRY(upsert.bind(1, contact.identity_public_key));
    VESK_TRY(upsert.bind(2, body));
    VESK_TRY(upsert.step());
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

Result<void> Database::remove_contact(const Session& session, std::string_view identity) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    // If no contact has this key the DELETE matches nothing, and the revision still rises. After a
    // removal, prepare_notification finds no contact for the peer and passes on no name.
    VESK_TRY(execute_with_text(connection, "DELETE FROM contacts WHERE identity=?1", identity));
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

Result<bool> Database::record_sent(const Session& session, const model::Message& message) const {
    // The message must be marked as sent and come from the session's own identity, so a received
    // message cannot be filed through here. These tests come first: a message that is wrong here
    // and also has a bad recipient key reports InvalidEnvelope.
    if (!message.sent || message.from != session.identity ||
        !messages::valid_timestamp(message.timestamp)) {
        return Error::InvalidEnvelope;
    }
    if (!crypto::decodes_to(message.to, 32)) {
        return Error::InvalidEncoding;
    }
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    // The lookup is limited to sent=1, so a received message with the same peer and id is not
    // taken for an earlier copy of this one.
    VESK_TRY_ASSIGN(
        const bool inserted,
        messages::insert_new(connection, message,
                             "SELECT body FROM messages WHERE peer=?1 AND id=?2 AND sent=1",
                             "INSERT INTO messages(peer,id,sent,body) VALUES(?1,?2,1,?3)"));
    // Nothing new was stored, so the conversation and the revision stay as they were. The caller
    // sees false, which is a normal result and not an error.
    if (!inserted) {
        transaction.rollback();
        return false;
    }
    VESK_TRY(messages::update_conversation(connection, message, false));
    VESK_TRY(bump(transaction));
    VESK_TRY(transaction.commit());
    return true;
}

Result<void> Database::delete_conversation(const Session& session, std::string_view peer) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY(execute_with_text(connection, "DELETE FROM messages WHERE peer=?1", peer));
    VESK_TRY(execute_with_text(connection, "DELETE FROM conversations WHERE peer=?1", peer));
    // Notification rows are kept and marked, whatever their state, where update_settings marks
    // only pending ones. A notification already submitted thus shows up in
    // suppressed_notifications, and its receipt in retired_notification_receipts, from where it
    // can be withdrawn.
    VESK_TRY(execute_with_text(connection,
                               "UPDATE notifications SET state='suppressed' WHERE peer=?1", peer));
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

Result<void> Database::update_settings(const Session& session,
                                       const model::ReceptionSettings& settings) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY(set(connection, "settings", settings));
    // Switching notifications off drops those still waiting; submitted rows keep their state, but
    // notification_is_allowed answers false for them while the setting is off. Switching on again
    // does not bring suppressed rows back to pending.
    if (!settings.notifications_enabled) {
        VESK_TRY(connection.execute(
            "UPDATE notifications SET state='suppressed' WHERE state='pending'"));
    }
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

Result<void> Database::configure_relays(const Session& session,
                                        const std::vector<std::string>& origins,
                                        model::RelayMode mode) const {
    // The whole list is parsed before the store is opened, so one bad origin rejects all of them
    // and the old list stays. An empty list passes and is stored as such.
    for (const std::string& origin : origins) {
        VESK_TRY(transport::Endpoint::parse(origin));
    }
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    // Origins and mode change in one transaction, so a reader never sees the new list with the old
    // mode. "relayState" is left alone.
    VESK_TRY(set(connection, "origins", origins));
    VESK_TRY(set(connection, "relayMode", mode));
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

}  // namespace vesk_client_core::store

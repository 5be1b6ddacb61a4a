/*
 * Takes a notification from its stored row to the platform and answers questions about it on the
 * way. A row starts out pending; prepare_notification either builds its content or suppresses it,
 * and notification_submitted marks it once it has been handed over. Each method checks the session
 * in the same transaction as its query. Pure reads use a deferred transaction and end in a
 * rollback, while methods that may change a state use an immediate one.
 */
#include "core/store/notifications.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"

namespace vesk_client_core::store {

namespace {

// The pending row with its received message and the sender's contact, if any.
constexpr std::string_view prepare_query =
    "SELECT n.peer,m.body,c.body FROM notifications n\n"
    "             JOIN messages m ON m.peer=n.peer AND m.id=n.message_id AND m.sent=0\n"
    "             LEFT JOIN contacts c ON c.identity=n.peer WHERE n.id=?1 AND n.state='pending'";
// Ties the query to its exact length, line breaks and indentation included, so any edit to the
// text must change this number too.
static_assert(prepare_query.size() == 220);

// The transaction makes the session check and the query see the same state of the store, so ids of
// another identity cannot slip in between. The rollback only ends the read; there is nothing to
// undo.
Result<std::vector<std::string>> ids_in_session(const Database& database, const Session& session,
                                                std::string_view query) {
    VESK_TRY_ASSIGN(Connection connection, database.connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(Statement select, Statement::prepare(connection, query));
    VESK_TRY_ASSIGN(std::vector<std::string> result, first_column_texts(select));
    transaction.rollback();
    return result;
}

}  // namespace

Result<std::optional<std::string>> Database::notification_peer(const Session& session,
                                                               std::string_view id) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    // The inner join demands that the conversation still exists: after delete_conversation the
    // notification row is there but the result is empty. The state is not tested, so a submitted
    // notification still leads to its peer.
    VESK_TRY_ASSIGN(Statement select,
                    Statement::prepare(connection,
                                       "SELECT n.peer FROM notifications n JOIN conversations c "
                                       "ON c.peer=n.peer WHERE n.id=?1"));
    VESK_TRY(select.bind(1, id));
    VESK_TRY_ASSIGN(const bool row, select.step());
    std::optional<std::string> peer;
    if (row) {
        VESK_TRY_ASSIGN(peer, select.text(0));
    }
    transaction.rollback();
    return peer;
}

Result<std::optional<vesk_client_core::notifications::Notification>> Database::prepare_notification(
    const Session& session, std::string_view id, std::optional<std::string_view> visible_peer,
    vesk_client_core::notifications::Permission permission) const {
    using vesk_client_core::notifications::Notification;
    using vesk_client_core::notifications::Permission;
    // Immediate although many calls only read: the suppressing path writes, and holding the write
    // lock from the start means the row seen as pending is still pending at the UPDATE.
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    std::string peer;
    std::string message_body;
    std::optional<std::string> contact_body;
    {
        VESK_TRY_ASSIGN(Statement select, Statement::prepare(connection, prepare_query));
        VESK_TRY(select.bind(1, id));
        VESK_TRY_ASSIGN(const bool row, select.step());
        // No row means an unknown id, a notification no longer pending, or a received message that
        // is gone. The state is left alone, but the caller gets the same empty result as after a
        // suppression.
        if (!row) {
            transaction.rollback();
            return std::nullopt;
        }
        VESK_TRY_ASSIGN(peer, select.text(0));
        VESK_TRY_ASSIGN(message_body, select.text(1));
        VESK_TRY_ASSIGN(contact_body, select.optional_text(2));
    }
    VESK_TRY_ASSIGN(const model::ReceptionSettings settings,
                    required<model::ReceptionSettings>(connection, "settings"));
    // All three conditions must hold. If the user is looking at the conversation with A, a
    // notification from A is suppressed and one from B is built; with no visible peer the last
    // condition is met by itself.
    if (permission == Permission::Granted && settings.notifications_enabled &&
        (!visible_peer || *visible_peer != peer)) {
        // The bodies are parsed only when they are needed. A body that fails to parse returns an
        // error and leaves the row pending.
        VESK_TRY_ASSIGN(const model::Message message,
                        json::from_text<model::Message>(message_body));
        std::optional<model::Contact> contact;
        if (contact_body) {
            VESK_TRY_ASSIGN(contact, json::from_text<model::Contact>(*contact_body));
        }
        std::optional<std::string_view> name;
        if (contact && contact->name) {
            // A view into `contact`, which must therefore live until the notification has been
            // built. Without a contact or a name it stays empty.
            name = *contact->name;
        }
        Notification notification =
            Notification::prepare(std::string(id), session.identity, peer, name, message.content,
                                  settings.notification_content);
        // Preparing does not change the state: the row stays pending until notification_submitted,
        // so calling again before that prepares it again.
        transaction.rollback();
        return std::optional<Notification>(std::move(notification));
    }
    // Final for this id: the row is no longer pending, so it is not offered again, even if the
    // permission or the visible peer changes later.
    VESK_TRY(execute_with_text(connection,
                               "UPDATE notifications SET state='suppressed' WHERE id=?1", id));
    VESK_TRY(transaction.commit());
    return std::nullopt;
}

Result<std::vector<std::string>> Database::pending_notifications(const Session& session) const {
    // The query is a literal and cannot take the constant, so this stops the build when the limit
    // changes and the 100 in the text does not. Rows beyond the limit appear in later calls, once
    // earlier ones have left the pending state.
    static_assert(notifications::pending_limit == 100);
    return ids_in_session(
        *this, session,
        "SELECT id FROM notifications WHERE state='pending' ORDER BY rowid LIMIT 100");
}

Result<bool> Database::notification_submitted(const Session& session, std::string_view id) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    // The state condition protects a suppression that came in while the platform was being called:
    // the row then stays suppressed and the caller gets false. A second call for the same id also
    // returns false.
    VESK_TRY(execute_with_text(
        connection, "UPDATE notifications SET state='submitted' WHERE id=?1 AND state='pending'",
        id));
    // Concerns the UPDATE just run, so it has to be read before any other statement changes rows
    // on this connection.
    const bool changed = connection.changes() == 1;
    VESK_TRY(transaction.commit());
    return changed;
}

Result<bool> Database::notification_is_allowed(const Session& session, std::string_view id) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(const model::ReceptionSettings settings,
                    required<model::ReceptionSettings>(connection, "settings"));
    // The setting overrides the row: when it is off, no id is allowed and the table is not asked.
    if (!settings.notifications_enabled) {
        transaction.rollback();
        return false;
    }
    // Submitted counts as well as pending, so the answer stays true after the handover until the
    // notification is suppressed or its received message is deleted.
    VESK_TRY_ASSIGN(
        Statement select,
        Statement::prepare(connection,
                           "SELECT EXISTS(SELECT 1 FROM notifications n JOIN messages m ON "
                           "m.peer=n.peer AND m.id=n.message_id AND m.sent=0 WHERE n.id=?1 AND "
                           "n.state IN ('pending','submitted'))"));
    VESK_TRY(select.bind(1, id));
    VESK_TRY_ASSIGN(const bool row, select.step());
    // SELECT EXISTS yields exactly one row holding 0 or 1, so a missing row is a storage failure
    // and not a "no".
    if (!row) {
        return Error::StorageFailed;
    }
    VESK_TRY_ASSIGN(const std::int64_t exists, select.integer(0));
    transaction.rollback();
    return exists != 0;
}

Result<std::vector<std::string>> Database::suppressed_notifications(const Session& session) const {
    // Has no limit and no fixed order, unlike the pending list: the caller gets the whole set at
    // once.
    return ids_in_session(*this, session, "SELECT id FROM notifications WHERE state='suppressed'");
}

}  // namespace vesk_client_core::store

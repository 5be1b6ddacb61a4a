/*
 * Keeps the link between a local notification id and the number a platform service gave it, so
 * that a notification can be withdrawn later. Saving needs a valid session, but finding,
 * forgetting and listing do not, which lets receipts of a former identity still be handled. Saving
 * keeps each nonzero number of a service with one id at a time, and forgetting removes a row only
 * if it still holds the same receipt. Two helpers convert between rows and receipts for all the
 * statements.
 */
#include "core/store/notification_receipts.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"

namespace vesk_client_core::store {

namespace {

using notification_receipts::NotificationReceipt;

// A row of (id, service, handle); a handle outside 32 bits is StorageFailed.
Result<NotificationReceipt> read_receipt(const Statement& select) {
    // The query must select id, service and handle in this order, since the columns are read by
    // position.
    NotificationReceipt receipt;
    VESK_TRY_ASSIGN(receipt.id, select.text(0));
    VESK_TRY_ASSIGN(receipt.service, select.text(1));
    VESK_TRY_ASSIGN(const std::int64_t handle, select.integer(2));
    // Tested before the narrowing cast: 4294967296 would otherwise become 0, which stands for no
    // number, and a damaged row would look like a valid receipt.
    if (handle < 0 || handle > std::numeric_limits<std::uint32_t>::max()) {
        return Error::StorageFailed;
    }
    receipt.handle = static_cast<std::uint32_t>(handle);
    return receipt;
}

// The last three arguments are parameter positions, because the statements number their parameters
// differently: the DELETE in save_notification_receipt has the id as ?3, the upsert has it as ?1.
Result<void> bind_receipt(Statement& statement, const NotificationReceipt& receipt, int id,
                          int service, int handle) {
    VESK_TRY(statement.bind(id, receipt.id));
    VESK_TRY(statement.bind(service, receipt.service));
    VESK_TRY(statement.bind(handle, std::int64_t{receipt.handle}));
    return ok();
}

}  // namespace

namespace notification_receipts {

Result<std::optional<NotificationReceipt>> find(Connection& connection, std::string_view id) {
    VESK_TRY_ASSIGN(
        Statement select,
        Statement::prepare(connection,
                           "SELECT id,service,handle FROM notification_receipts WHERE id=?1"));
    VESK_TRY(select.bind(1, id));
    VESK_TRY_ASSIGN(const bool row, select.step());
    // An id without a receipt is an ordinary empty result, not an error.
    if (!row) {
        return std::nullopt;
    }
    VESK_TRY_ASSIGN(NotificationReceipt receipt, read_receipt(select));
    return std::optional<NotificationReceipt>(std::move(receipt));
}

// All three columns must match, so an outdated receipt cannot remove a newer one. If the caller
// holds handle 7 for an id and the row has since been saved with 9, the DELETE matches nothing and
// the call still succeeds.
Result<void> forget(Connection& connection, const NotificationReceipt& receipt) {
    VESK_TRY_ASSIGN(Statement remove,
                    Statement::prepare(connection,
                                       "DELETE FROM notification_receipts WHERE id=?1 AND "
                                       "service=?2 AND handle=?3"));
    VESK_TRY(bind_receipt(remove, receipt, 1, 2, 3));
    VESK_TRY(remove.step());
    return ok();
}

}  // namespace notification_receipts

// Takes no session, so a receipt can be looked up after the identity that caused it is gone.
Result<std::optional<NotificationReceipt>> Database::notification_receipt(
    std::string_view id) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    return notification_receipts::find(connection, id);
}

Result<void> Database::save_notification_receipt(const Session& session,
                                                 const NotificationReceipt& receipt) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    // Handle 0 means no number and may be shared by many rows. Without this test, saving a receipt
    // with 0 would delete the other receipts of that service that also have 0.
    if (receipt.handle != 0) {
        // The service's number now belongs to this notification only.
        VESK_TRY_ASSIGN(Statement displaced,
                        Statement::prepare(connection,
                                           "DELETE FROM notification_receipts WHERE service=?1 "
                                           "AND handle=?2 AND id<>?3"));
        VESK_TRY(bind_receipt(displaced, receipt, 3, 1, 2));
        VESK_TRY(displaced.step());
    }
    {
        // One row per id: a notification submitted again replaces its service and number, and the
        // earlier pair is lost.
        VESK_TRY_ASSIGN(Statement upsert,
                        Statement::prepare(connection,
                                           "INSERT INTO notification_receipts(id,service,handle) "
                                           "VALUES(?1,?2,?3) ON CONFLICT(id) DO UPDATE SET "
                                           "service=excluded.service,handle=excluded.handle"));
        VESK_TRY(bind_receipt(upsert, receipt, 1, 2, 3));
        VESK_TRY(upsert.step());
    }
    return transaction.commit();
}

Result<void> Database::forget_notification_receipt(const NotificationReceipt& receipt) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    // A single DELETE needs no explicit transaction, as SQLite runs it in one of its own.
    return notification_receipts::forget(connection, receipt);
}

Result<std::vector<NotificationReceipt>> Database::retired_notification_receipts() const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    // The LEFT JOIN keeps receipts whose notification row no longer exists; they appear with a
    // null n.id. Together with the suppressed ones these are the receipts to withdraw, while those
    // of pending and submitted notifications are left out.
    VESK_TRY_ASSIGN(Statement select,
                    Statement::prepare(connection,
                                       "SELECT r.id,r.service,r.handle FROM notification_receipts "
                                       "r LEFT JOIN notifications n ON n.id=r.id WHERE n.id IS "
                                       "NULL OR n.state='suppressed'"));
    std::vector<NotificationReceipt> receipts;
    for (;;) {
        VESK_TRY_ASSIGN(const bool row, select.step());
        // The end of the rows is the only successful way out of the loop; with no matching row the
        // list is empty. One unreadable row fails the whole call.
        if (!row) {
            return receipts;
        }
        VESK_TRY_ASSIGN(NotificationReceipt receipt, read_receipt(select));
        receipts.push_back(std::move(receipt));
    }
}

}  // namespace vesk_client_core::store

/*
 * Adds up the unread counts held in the conversation bodies and decides whether that sum is given
 * out as the badge. The settings and the counts are read in one deferred transaction, so they come
 * from the same state of the database.
 */
#include "core/store/overview.hpp"

#include <limits>
#include <optional>
#include <string>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"

namespace vesk_client_core::store {

namespace overview {

Result<std::uint64_t> unread_count(Connection& connection) {
    // The -> operator yields JSON text, not an SQL value: the number 5 arrives as 5, a string
    // keeps its quotes and fails to parse as an integer.
    VESK_TRY_ASSIGN(Statement select,
                    Statement::prepare(connection, "SELECT body -> '$.unread' FROM conversations"));
    std::uint64_t sum = 0;
    for (;;) {
        VESK_TRY_ASSIGN(const bool row, select.step());
        if (!row) {
            return sum;
        }
        VESK_TRY_ASSIGN(const std::string text, select.text(0));
        auto unread = json::from_text<std::uint64_t>(text);
        if (!unread) {
            return Error::StorageFailed;
        }
        // Tested by subtraction because the addition itself would wrap. With sum at 2^64 - 3, a
        // count of 2 still fits and 3 is refused.
        if (*unread > std::numeric_limits<std::uint64_t>::max() - sum) {
            return Error::StorageFailed;
        }
        sum += *unread;
    }
}

}  // namespace overview

Result<std::uint64_t> Database::notification_badge() const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY_ASSIGN(const std::optional<std::string> identity,
                    get<std::string>(connection, "identity"));
    // Tested before readiness, so a store without an identity shows 0 instead of failing.
    if (!identity) {
        return std::uint64_t{0};
    }
    VESK_TRY_ASSIGN(const std::optional<bool> ready, get<bool>(connection, "receptionReady"));
    if (!ready || !*ready) {
        return Error::StorageFailed;
    }
    VESK_TRY_ASSIGN(const model::ReceptionSettings settings,
                    required<model::ReceptionSettings>(connection, "settings"));
    if (!settings.notifications_enabled) {
        return std::uint64_t{0};
    }
    VESK_TRY_ASSIGN(const std::uint64_t badge, overview::unread_count(connection));
    transaction.rollback();
    return badge;
}

}  // namespace vesk_client_core::store

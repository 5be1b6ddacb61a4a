/*
 * Turns a peer's notification rows to suppressed, starting after a bound where one still holds.
 * The bounds live in a map on the connection: suppress reads it inside the caller's transaction
 * and returns a new bound, and remember writes it once that transaction has committed.
 */
#include "core/store/peer_suppression.hpp"

#include <string>
#include <utility>

namespace vesk_client_core::store::peer_suppression {

namespace {

// The most peers whose bounds one connection keeps.
constexpr std::size_t kept_peers = 256;

// Whether the bound still ends at the row it was made at.
Result<bool> still_holds(Connection& connection, const Session& session,
                         const Connection::SuppressedThrough& through) {
    if (through.generation != session.generation) {
        return false;
    }
    // The table has no AUTOINCREMENT, so after it was emptied its rowids start over and row 40 may
    // be another notification. Comparing the id reveals that.
    VESK_TRY_ASSIGN(Statement select,
                    Statement::prepare(connection, "SELECT id FROM notifications WHERE rowid=?1"));
    VESK_TRY(select.bind(1, through.rowid));
    VESK_TRY_ASSIGN(const bool row, select.step());
    if (!row) {
        return false;
    }
    VESK_TRY_ASSIGN(const std::string_view id, select.text_view(0));
    return id == through.id;
}

}  // namespace

Result<Suppressed> suppress(Connection& connection, const Session& session,
                            std::string_view peer) {
    std::optional<std::int64_t> after;
    auto& marks = connection.suppressed_through();
    if (const auto mark = marks.find(peer); mark != marks.end()) {
        VESK_TRY_ASSIGN(const bool holds, still_holds(connection, session, mark->second));
        if (holds) {
            after = mark->second.rowid;
        }
    }
    Suppressed result;
    // With a bound of 40 and rows up to 43, only rows 41 to 43 are visited.
    if (after) {
        VESK_TRY_ASSIGN(Statement update,
                        Statement::prepare(connection,
                                           "UPDATE notifications SET state='suppressed' WHERE "
                                           "rowid>?2 AND peer=?1 AND state<>'suppressed'"));
        VESK_TRY(update.bind(1, peer));
        VESK_TRY(update.bind(2, *after));
        VESK_TRY(update.step());
    } else {
        VESK_TRY(execute_with_text(
            connection,
            "UPDATE notifications SET state='suppressed' WHERE peer=?1 AND state<>'suppressed'",
            peer));
    }
    // The state test in both updates keeps rows already suppressed out of this count; mark_read
    // raises the revision on it.
    result.changed = connection.changes();

    // The bound is the last row of the whole table, not of the peer. If the peer's last row is 12
    // and the table ends at 40, the next call starts after 40.
    VESK_TRY_ASSIGN(
        Statement last,
        Statement::prepare(connection,
                           "SELECT rowid,id FROM notifications ORDER BY rowid DESC LIMIT 1"));
    VESK_TRY_ASSIGN(const bool row, last.step());
    if (row) {
        VESK_TRY_ASSIGN(const std::int64_t rowid, last.integer(0));
        VESK_TRY_ASSIGN(std::string id, last.text(1));
        result.through = Connection::SuppressedThrough{session.generation, rowid, std::move(id)};
    }
    return result;
}

void remember(Connection& connection, std::string_view peer, Suppressed suppressed) {
    auto& marks = connection.suppressed_through();
    if (!suppressed.through) {
        if (const auto mark = marks.find(peer); mark != marks.end()) {
            marks.erase(mark);
        }
        return;
    }
    if (const auto mark = marks.find(peer); mark != marks.end()) {
        mark->second = std::move(*suppressed.through);
        return;
    }
    // Dropping the bounds costs only time, as the next suppression of each peer reads the whole
    // table once. A peer already in the map was handled above and does not cause this.
    if (marks.size() >= kept_peers) {
        marks.clear();
    }
    marks.emplace(std::string(peer), std::move(*suppressed.through));
}

}  // namespace vesk_client_core::store::peer_suppression

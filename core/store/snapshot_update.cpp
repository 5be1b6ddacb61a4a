/*
 * Computes what changed for a reader that already holds messages, within one deferred transaction.
 * After the session check it reads contacts and conversations in full, tests which kept peers
 * still have their first row, collects the newer message rows and ends with the meta values. The
 * messages of update.rest stay empty.
 */
#include "core/store/snapshot_update.hpp"

#include <string_view>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"
#include "core/store/snapshot.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::store {

// A peer can be in both lists. If its first row was 4, the conversation was deleted and row 20
// stored later, a call with after = 15 names it in removed and returns row 20 in added; removals
// must therefore be applied first.
Result<SnapshotUpdate> Database::snapshot_update(const Session& session, std::int64_t after,
                                                 const std::vector<KeptPeer>& kept) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    SnapshotUpdate update;
    VESK_TRY(snapshot::read_records(connection, update.rest));
    // One lookup by primary key per kept peer (the statement is kept prepared
    // by the connection between the lookups).
    for (const KeptPeer& peer : kept) {
        VESK_TRY_ASSIGN(
            Statement first,
            Statement::prepare(connection, "SELECT peer FROM messages WHERE sequence=?1"));
        VESK_TRY(first.bind(1, peer.first));
        VESK_TRY_ASSIGN(const bool row, first.step());
        bool stored = false;
        if (row) {
            VESK_TRY_ASSIGN(const std::string_view owner, first.text_view(0));
            // A row under this sequence counts only if it belongs to the same peer.
            stored = owner == peer.peer;
        }
        if (!stored) {
            update.removed.push_back(peer.peer);
        }
    }
    {
        VESK_TRY_ASSIGN(Statement select,
                        Statement::prepare(connection,
                                           "SELECT sequence,peer,body FROM messages WHERE "
                                           "sequence>?1 ORDER BY sequence"));
        VESK_TRY(select.bind(1, after));
        for (;;) {
            VESK_TRY_ASSIGN(const bool row, select.step());
            if (!row) {
                break;
            }
            StoredMessage stored;
            VESK_TRY_ASSIGN(stored.sequence, select.integer(0));
            // The peer is kept as an owned string because it outlives the step; the body is only
            // parsed.
            VESK_TRY_ASSIGN(stored.peer, select.text(1));
            VESK_TRY_ASSIGN(const std::string_view body, select.text_view(2));
            json::Parsed<model::Message> message = json::from_text<model::Message>(body);
            if (!message) {
                return Error::InvalidEncoding;
            }
            stored.message = std::move(message).value();
            update.added.push_back(std::move(stored));
        }
    }
    VESK_TRY(snapshot::read_meta(connection, update.rest));
    transaction.rollback();
    return update;
}

}  // namespace vesk_client_core::store

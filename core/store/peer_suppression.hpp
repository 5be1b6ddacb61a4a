#pragma once

// Suppressing every notification row of one peer (a message received while
// the peer's conversation is on screen, a conversation marked read) without
// reading the whole table each time: the table has no index on the peer, so
// the rows are found in rowid order, from the last row that the connection
// saw when it last suppressed the peer's rows.
//
// That bound is sound because of how rows live: a row is inserted with a
// rowid above every row of the table, no operation takes a row out of
// "suppressed", and rows are deleted only all at once, together with a raise
// of the generation. So once every row of the peer up to some rowid was
// suppressed (in a committed transaction), it stays so for that generation.
// A bound is used only under the generation it was made in and while the row
// it ends at still holds the same id; otherwise the whole table is read.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/store/connection.hpp"
#include "core/store/session.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::store::peer_suppression {

struct Suppressed {
    // Rows changed from "pending" or "submitted".
    std::int64_t changed = 0;
    // The bound to remember once the transaction has committed; none for an
    // empty table.
    std::optional<Connection::SuppressedThrough> through;
};

// In the caller's write transaction: every row of the peer that is not yet
// "suppressed" becomes "suppressed".
Result<Suppressed> suppress(Connection& connection, const Session& session,
                            std::string_view peer);

// After the commit: later calls on this connection start after the bound.
void remember(Connection& connection, std::string_view peer, Suppressed suppressed);

}  // namespace vesk_client_core::store::peer_suppression

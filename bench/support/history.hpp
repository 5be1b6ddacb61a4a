#pragma once

// A stored history for the whole-program benchmark: contacts and messages
// written into a user's store with the store's own operations, as the poll
// loop and the sending path write them, before the program starts.

#include <cstddef>
#include <string>

#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/result.hpp"

namespace vesk_bench {

struct HistoryShape {
    std::size_t messages = 0;
    // All contacts that get messages, the peer included; more are made with
    // new keys ("Contact N") when the store holds fewer.
    std::size_t contacts = 1;
    // The contact whose conversation the benchmark opens (already stored).
    std::string peer;
};

// Stores `messages` messages, the contacts taking turns from the peer on, one
// in three sent by the user and the others received, a minute apart and all
// before now, each conversation read to its end as if it had been open. The
// notification rows of the received messages are the suppressed rows of
// messages read in an open conversation: notifications are switched off for
// the fill and then set back as they were.
vesk_client_core::Result<void> fill_history(const vesk_client_core::store::Database& store,
                                            const vesk_client_core::store::Session& session,
                                            const HistoryShape& shape);

}  // namespace vesk_bench

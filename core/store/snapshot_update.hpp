#pragma once

// What a reader that keeps an earlier snapshot's messages needs to bring it up
// to date: everything but the messages read afresh, and of the messages only
// the rows stored after the highest sequence it holds. Message rows are only
// ever appended (under a sequence never handed out before) and removed a whole
// peer at a time (deleting a conversation) or all together (an identity
// switch, which also changes the generation); so the rows a reader holds for a
// peer are still exactly stored as long as the first of them is, and the rows
// it lacks are those past its highest sequence.

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/model.hpp"

namespace vesk_client_core::store {

// A peer whose messages a reader holds, named by the sequence of the first of
// them.
struct KeptPeer {
    std::string peer;
    std::int64_t first = 0;
};

struct StoredMessage {
    std::int64_t sequence = 0;
    std::string peer;
    model::Message message;
};

struct SnapshotUpdate {
    // The snapshot without messages: contacts, conversations (sorted), meta
    // values and the revision, all of the one transaction.
    model::Snapshot rest;
    // The message rows stored after the given sequence, in sequence order.
    std::vector<StoredMessage> added;
    // The kept peers whose first row is no longer stored: all their rows are gone.
    std::vector<std::string> removed;
};

}  // namespace vesk_client_core::store

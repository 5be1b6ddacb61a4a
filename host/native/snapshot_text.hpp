#pragma once

// The JSON text of the store's snapshot, written once per store revision.
// Every write that changes what a snapshot shows (contacts, conversations,
// messages, relays, relay state, settings) raises the revision inside its own
// transaction, and an identity switch also raises the generation; so the text
// of one (identity, generation, revision) never changes, and a request of the
// same state is answered with the text already written. The revision is read
// under the session test, the cheap read of one meta row, before the text is
// looked up.
//
// A new revision is written from parts: each peer's message list is kept as
// text between revisions, and only the message rows stored since (and the
// peers whose rows were deleted) are read from the store
// (Database::snapshot_update); contacts, conversations and the meta values,
// small beside the messages, are read whole every time. The text is byte for
// byte json::write of the Snapshot that Database::snapshot gives for the same
// state.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/result.hpp"

namespace client_lib::native {

class SnapshotTexts {
  public:
    using Text = std::shared_ptr<const std::string>;

    // The snapshot's JSON text for the session, as json::write of the
    // Snapshot's JSON value gives it; the failures of Database::snapshot, or
    // InvalidEncoding when the snapshot has no JSON text. Blocking.
    vesk_client_core::Result<Text> text(const vesk_client_core::store::Database& database,
                                        const vesk_client_core::store::Session& session);

    // How many texts were written since the start, and how many messages were
    // read from the store and written as text for them; for tests and
    // benchmarks.
    std::uint64_t written() const;
    std::uint64_t messages_written() const;

  private:
    // One peer's message list as the snapshot orders it.
    struct PeerText {
        // Sequence of the peer's first row: while it is stored, so are the others.
        std::int64_t first = 0;
        // Each message's sort key (its valid timestamp, if any), in list order.
        std::vector<std::optional<std::uint64_t>> keys;
        // The end of each message's text in `joined`.
        std::vector<std::size_t> ends;
        // The messages' texts, each preceded by a comma.
        std::string joined;
    };

    vesk_client_core::Result<Text> write(const vesk_client_core::store::Database& database,
                                         const vesk_client_core::store::Session& session);
    void forget_parts();

    mutable std::mutex lock_;
    std::string identity_;
    std::uint64_t generation_ = 0;
    std::uint64_t revision_ = 0;
    Text text_;
    std::uint64_t written_ = 0;
    std::uint64_t messages_written_ = 0;

    // The kept parts, used by one writer at a time.
    std::mutex parts_lock_;
    bool parts_kept_ = false;
    std::string parts_identity_;
    std::uint64_t parts_generation_ = 0;
    // The highest sequence of the rows the parts hold.
    std::int64_t parts_after_ = 0;
    std::map<std::string, PeerText> peers_;  // ascending byte order, as the snapshot's
};

}  // namespace client_lib::native

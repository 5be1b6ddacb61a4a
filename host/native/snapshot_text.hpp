#pragma once

// The JSON text of the store's snapshot, written once per store revision.
// Every write that changes what a snapshot shows (contacts, conversations,
// messages, relays, relay state, settings) raises the revision inside its own
// transaction, and an identity switch also raises the generation; so the text
// of one (identity, generation, revision) never changes, and a request of the
// same state is answered with the text already written. The revision is read
// under the session test, the cheap read of one meta row, before the text is
// looked up; a state not yet written is read whole with Database::snapshot
// and kept, under the revision that the snapshot itself carries.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

    // How many texts were written since the start (each a whole snapshot
    // read); for tests and benchmarks.
    std::uint64_t written() const;

  private:
    vesk_client_core::Result<Text> write(const vesk_client_core::store::Database& database,
                                         const vesk_client_core::store::Session& session);

    mutable std::mutex lock_;
    std::string identity_;
    std::uint64_t generation_ = 0;
    std::uint64_t revision_ = 0;
    Text text_;
    std::uint64_t written_ = 0;
};

}  // namespace client_lib::native

#include "host/native/snapshot_text.hpp"

#include <utility>

#include "core/value/model.hpp"
#include "core/value/record.hpp"

namespace client_lib::native {

namespace json = vesk_client_core::json;
using vesk_client_core::Error;
using vesk_client_core::Result;
using vesk_client_core::store::Database;
using vesk_client_core::store::Session;

Result<SnapshotTexts::Text> SnapshotTexts::text(const Database& database, const Session& session) {
    auto revision = database.revision(session);
    if (!revision) {
        // The snapshot's own read gives the failure it would give alone.
        return write(database, session);
    }
    {
        std::lock_guard hold(lock_);
        if (text_ && revision_ == *revision && generation_ == session.generation &&
            identity_ == session.identity) {
            return text_;
        }
    }
    return write(database, session);
}

Result<SnapshotTexts::Text> SnapshotTexts::write(const Database& database,
                                                 const Session& session) {
    VESK_TRY_ASSIGN(const vesk_client_core::model::Snapshot snapshot, database.snapshot(session));
    auto written = json::write(json::to_value(snapshot));
    if (!written) {
        return Error::InvalidEncoding;
    }
    Text text = std::make_shared<const std::string>(std::move(*written));
    std::lock_guard hold(lock_);
    ++written_;
    // A later revision already kept stays: requests move forward with the store.
    if (!text_ || identity_ != session.identity || generation_ != session.generation ||
        revision_ <= snapshot.revision) {
        identity_ = session.identity;
        generation_ = session.generation;
        revision_ = snapshot.revision;
        text_ = text;
    }
    return text;
}

std::uint64_t SnapshotTexts::written() const {
    std::lock_guard hold(lock_);
    return written_;
}

}  // namespace client_lib::native

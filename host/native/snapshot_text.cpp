/*
 * Answers snapshot requests from the last text kept, or writes a new one from per-peer parts.
 * text() compares the store's state with the kept text and calls write() on a mismatch; write()
 * merges the new rows into the parts, joins them with the freshly read members and keeps the
 * result. parts_lock_ is held for a whole write, store read included, while lock_ covers only the
 * kept text and the counters. write() takes lock_ while holding parts_lock_, so neither may be
 * held when calling it.
 */
#include "host/native/snapshot_text.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/store/messages.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"

namespace client_lib::native {

namespace json = vesk_client_core::json;
namespace model = vesk_client_core::model;
namespace store = vesk_client_core::store;
using store::Database;
using store::Session;
using vesk_client_core::Error;
using vesk_client_core::Result;

namespace {

template <class T>
bool append(const T& record, std::string& out) {
    // After a false return the string may hold part of a record, so callers must give up the whole
    // text.
    return static_cast<bool>(json::write_to(json::to_value(record), out));
}

}  // namespace

Result<SnapshotTexts::Text> SnapshotTexts::text(const Database& database, const Session& session) {
    auto revision = database.revision(session);
    if (!revision) {
        // The snapshot's own read gives the failure it would give alone.
        return write(database, session);
    }
    {
        // The block ends the hold before write() below, which locks the same non-recursive mutex.
        std::lock_guard hold(lock_);
        // text_ is tested first because the initial zeros and empty identity describe no text.
        if (text_ && revision_ == *revision && generation_ == session.generation &&
            identity_ == session.identity) {
            return text_;
        }
    }
    return write(database, session);
}

// The caller holds parts_lock_. Clearing the mark along with the peers matters: with the old mark,
// the next update would leave out rows no part holds any more.
void SnapshotTexts::forget_parts() {
    parts_kept_ = false;
    parts_after_ = 0;
    peers_.clear();
}

Result<SnapshotTexts::Text> SnapshotTexts::write(const Database& database, const Session& session) {
    // Covers the store read too: two writers starting from the same mark would both insert the
    // same rows.
    std::lock_guard build(parts_lock_);
    if (!parts_kept_ || parts_identity_ != session.identity ||
        parts_generation_ != session.generation) {
        forget_parts();
    }
    std::vector<store::KeptPeer> kept;
    kept.reserve(peers_.size());
    for (const auto& [peer, part] : peers_) {
        kept.push_back({peer, part.first});
    }
    // A failed read returns here before any merging, so the parts still agree with their mark and
    // a later call can go on from them.
    VESK_TRY_ASSIGN(store::SnapshotUpdate update,
                    database.snapshot_update(session, parts_after_, kept));

    // The parts brought to the state read: the peers whose rows are gone
    // dropped, then each new row put where the snapshot's order places it.
    parts_kept_ = true;
    parts_identity_ = session.identity;
    parts_generation_ = session.generation;
    // Removal comes before the additions, so a peer found in both lists starts again from an empty
    // part.
    for (const std::string& peer : update.removed) {
        peers_.erase(peer);
    }
    std::string element;
    for (const store::StoredMessage& row : update.added) {
        // With the comma in front of every element, one can be inserted anywhere, even at the
        // start, without touching its neighbours.
        element.assign(1, ',');
        if (!append(row.message, element)) {
            // Some rows of this update may already be merged and the rest not, so the parts are
            // dropped whole.
            forget_parts();
            return Error::InvalidEncoding;
        }
        auto [found, fresh] = peers_.try_emplace(row.peer);
        PeerText& part = found->second;
        if (fresh) {
            // Relies on the rows coming in rising sequence, so that the row creating the part is
            // the peer's first.
            part.first = row.sequence;
        }
        // Valid timestamps first, oldest to newest, then the others; a new row
        // comes after every kept one of the same key (sequence order).
        const std::optional<std::uint64_t> key =
            store::messages::valid_timestamp(row.message.timestamp);
        auto position = part.keys.end();
        if (key) {
            const auto valid_end = std::partition_point(
                part.keys.begin(), part.keys.end(), [](const auto& k) { return k.has_value(); });
            // The search stops at valid_end because the comparison dereferences both keys. With
            // keys 100, 200, none, a new 200 goes to index 2, a new row without a key to index 3.
            position = std::upper_bound(part.keys.begin(), valid_end, key,
                                        [](const auto& a, const auto& b) { return *a < *b; });
        }
        const auto index = static_cast<std::size_t>(std::distance(part.keys.begin(), position));
        // With ends 10, 22, 31 and an 11-byte element for index 2, the offset is 22; the last end
        // becomes 42 and the list 10, 22, 33, 42.
        const std::size_t offset = index == 0 ? 0 : part.ends[index - 1];
        part.joined.insert(offset, element);
        // Runs before the new end is inserted, which already counts the element and must not be
        // shifted.
        for (std::size_t later = index; later < part.ends.size(); ++later) {
            part.ends[later] += element.size();
        }
        part.ends.insert(part.ends.begin() + static_cast<std::ptrdiff_t>(index),
                         offset + element.size());
        // keys is changed last, as position points into it and an insertion may invalidate
        // iterators.
        part.keys.insert(position, key);
        parts_after_ = std::max(parts_after_, row.sequence);
    }

    // The text, member by member as json::write of the whole Snapshot gives it.
    const model::Snapshot& rest = update.rest;
    // Only a reservation; a low estimate costs a reallocation, not correctness.
    std::size_t size = 256;
    for (const auto& [peer, part] : peers_) {
        size += peer.size() + part.joined.size() + 8;
    }
    std::string out;
    out.reserve(size);
    out += "{\"contacts\":";
    bool written = append(rest.contacts, out);
    out += ",\"conversations\":";
    written = written && append(rest.conversations, out);
    out += ",\"messages\":{";
    bool first = true;
    for (const auto& [peer, part] : peers_) {
        if (!first) {
            out += ',';
        }
        first = false;
        json::write_string(peer, out);
        out += ":[";
        // Skips the leading comma. joined is never empty here, since a part is created together
        // with its first element and removed whole.
        out.append(part.joined, 1);
        out += ']';
    }
    out += "},\"origins\":";
    written = written && append(rest.origins, out);
    out += ",\"relayMode\":";
    written = written && append(rest.relay_mode, out);
    out += ",\"relayState\":";
    written = written && append(rest.relay_state, out);
    out += ",\"settings\":";
    written = written && append(rest.settings, out);
    out += ",\"revision\":";
    written = written && append(rest.revision, out);
    out += '}';
    if (!written) {
        // The parts stay: their messages were encoded, and only another member failed.
        return Error::InvalidEncoding;
    }

    // Shared and constant, so a caller holding an older text keeps it intact when text_ is
    // replaced.
    Text text = std::make_shared<const std::string>(std::move(out));
    std::lock_guard hold(lock_);
    ++written_;
    messages_written_ += update.added.size();
    // A later revision already kept stays: requests move forward with the store.
    if (!text_ || identity_ != session.identity || generation_ != session.generation ||
        revision_ <= rest.revision) {
        identity_ = session.identity;
        generation_ = session.generation;
        // The revision that came with the update, not the one text() looked up, since the store
        // may have moved on in between.
        revision_ = rest.revision;
        text_ = text;
    }
    // With revision 7 kept and 6 just written for the same session, 7 stays kept and this caller
    // still gets 6.
    return text;
}

std::uint64_t SnapshotTexts::written() const {
    std::lock_guard hold(lock_);
    return written_;
}

// Rows read again after forget_parts are counted again.
std::uint64_t SnapshotTexts::messages_written() const {
    std::lock_guard hold(lock_);
    return messages_written_;
}

}  // namespace client_lib::native

/*
 * Reads the stored state into a model::Snapshot. Database::snapshot opens a connection, begins a
 * deferred transaction, checks the session and then reads records, messages and meta values before
 * rolling back, so all of them come from one state of the database. Contacts and conversations go
 * through the generic row reader; messages are grouped by peer in a loop of their own. Sorting
 * happens in memory after the rows are read, because the timestamps sit inside the JSON bodies.
 */
#include "core/store/snapshot.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/store/database.hpp"
#include "core/store/messages.hpp"
#include "core/store/meta.hpp"

namespace vesk_client_core::store {

namespace snapshot {

template <class R>
Result<std::vector<R>> rows(Connection& connection, std::string_view query) {
    VESK_TRY_ASSIGN(Statement select, Statement::prepare(connection, query));
    // SQLite reads an unbound parameter as NULL, so a comparison with it would match no row and a
    // wrong query would pass for an empty table.
    if (select.parameter_count() != 0) {
        return Error::StorageFailed;
    }
    std::vector<R> records;
    for (;;) {
        VESK_TRY_ASSIGN(const bool row, select.step());
        if (!row) {
            return records;
        }
        // SQLite keeps column text valid only until the next step, so the view is parsed within
        // the same turn of the loop.
        VESK_TRY_ASSIGN(const std::string_view body, select.text_view(0));
        VESK_TRY_ASSIGN(R record, json::from_text<R>(body));
        records.push_back(std::move(record));
    }
}

// The template's body is in this file, so other translation units can link only to the instances
// listed here; a further record type needs its own line.
template Result<std::vector<model::Contact>> rows<model::Contact>(Connection&, std::string_view);
template Result<std::vector<model::Conversation>> rows<model::Conversation>(Connection&,
                                                                            std::string_view);

namespace {

// Sorts stably by the integer value of a valid timestamp, in the given
// direction, with every record whose timestamp is not valid after them. The
// keys are sorted with the records' positions, and the records moved once;
// records already in order (as messages in the order of storing mostly are)
// are not moved.
template <class R, class Timestamp>
void sort_by_timestamp(std::vector<R>& records, Timestamp timestamp, bool newest_first) {
    std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>> keyed;
    keyed.reserve(records.size());
    for (const R& record : records) {
        // The size is taken before the element is added, so it equals the record's position: 0 for
        // the first.
        keyed.emplace_back(messages::valid_timestamp(timestamp(record)), keyed.size());
    }
    // Two invalid keys compare as equivalent, which keeps the ordering strict and leaves such
    // records in their given order. With newest_first, the keys 5, invalid, 9 become 9, 5,
    // invalid; without it 5, 9, invalid.
    const auto before = [newest_first](const auto& a, const auto& b) {
        if (!a.first || !b.first) {
            return a.first.has_value() && !b.first.has_value();
        }
        return newest_first ? *a.first > *b.first : *a.first < *b.first;
    };
    if (std::is_sorted(keyed.begin(), keyed.end(), before)) {
        return;
    }
    std::stable_sort(keyed.begin(), keyed.end(), before);
    std::vector<R> sorted;
    sorted.reserve(records.size());
    // The positions are a permutation of the input, so each record is moved from exactly once.
    for (const auto& [key, position] : keyed) {
        sorted.push_back(std::move(records[position]));
    }
    records = std::move(sorted);
}

}  // namespace

void sort_conversations(std::vector<model::Conversation>& conversations) {
    sort_by_timestamp(
        conversations,
        [](const model::Conversation& c) -> const json::Value& { return c.last_message_at; }, true);
}

void sort_messages(std::vector<model::Message>& messages) {
    sort_by_timestamp(
        messages, [](const model::Message& m) -> const json::Value& { return m.timestamp; }, false);
}

}  // namespace snapshot

Result<void> snapshot::read_records(Connection& connection, model::Snapshot& result) {
    // The rowid order gives the stable sort below a fixed starting order: conversations with equal
    // or invalid timestamps stay as they were inserted.
    VESK_TRY_ASSIGN(result.contacts, snapshot::rows<model::Contact>(
                                         connection, "SELECT body FROM contacts ORDER BY rowid"));
    VESK_TRY_ASSIGN(result.conversations,
                    snapshot::rows<model::Conversation>(
                        connection, "SELECT body FROM conversations ORDER BY rowid"));
    snapshot::sort_conversations(result.conversations);
    return {};
}

Result<void> snapshot::read_meta(Connection& connection, model::Snapshot& result) {
    VESK_TRY_ASSIGN(result.origins, required<std::vector<std::string>>(connection, "origins"));
    VESK_TRY_ASSIGN(result.relay_mode, required<model::RelayMode>(connection, "relayMode"));
    VESK_TRY_ASSIGN(result.relay_state, required<model::RelayState>(connection, "relayState"));
    VESK_TRY_ASSIGN(result.settings, required<model::ReceptionSettings>(connection, "settings"));
    VESK_TRY_ASSIGN(result.revision, required<std::uint64_t>(connection, "revision"));
    return {};
}

Result<model::Snapshot> Database::snapshot(const Session& session) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    // A deferred SQLite transaction fixes its view of the data at the first read, so the session
    // check and the reads after it see the same state.
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    model::Snapshot result;
    VESK_TRY(snapshot::read_records(connection, result));
    {
        VESK_TRY_ASSIGN(
            Statement select,
            Statement::prepare(connection, "SELECT peer,body FROM messages ORDER BY sequence"));
        // Each peer's list, found by the peer's text without a copy of it.
        std::unordered_map<std::string_view, std::vector<model::Message>*> lists;
        for (;;) {
            VESK_TRY_ASSIGN(const bool row, select.step());
            if (!row) {
                break;
            }
            VESK_TRY_ASSIGN(const std::string_view peer, select.text_view(0));
            VESK_TRY_ASSIGN(const std::string_view body, select.text_view(1));
            json::Parsed<model::Message> message = json::from_text<model::Message>(body);
            if (!message) {
                return Error::InvalidEncoding;
            }
            auto list = lists.find(peer);
            if (list == lists.end()) {
                // The key stored in lists must be a view of the map's own string, since the column
                // text behind peer is gone after the next step. View and pointer also rely on
                // result.messages leaving its elements in place while it grows.
                auto& [key, messages] = *result.messages.try_emplace(std::string(peer)).first;
                list = lists.emplace(key, &messages).first;
            }
            list->second->push_back(std::move(message).value());
        }
    }
    // The rows arrived in sequence order, so messages with equal timestamps keep the order of
    // storing.
    for (auto& [peer, list] : result.messages) {
        snapshot::sort_messages(list);
    }
    VESK_TRY(snapshot::read_meta(connection, result));
    // Nothing was written, so rolling back merely ends the read.
    transaction.rollback();
    return result;
}

// Reads the one counter under the same session check as a snapshot, without loading any row.
Result<std::uint64_t> Database::revision(const Session& session) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::deferred(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(const std::uint64_t revision, required<std::uint64_t>(connection, "revision"));
    transaction.rollback();
    return revision;
}

}  // namespace vesk_client_core::store

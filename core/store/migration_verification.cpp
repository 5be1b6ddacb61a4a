/*
 * Compares an import with the legacy data it came from and records success in "migrationVerified".
 * The digest is compared first, then contacts and conversations as whole JSON arrays, then the
 * number of messages and each peer's list, and last the relay values in meta. Everything runs in
 * one immediate transaction, so the flag is committed against the same state that was read. Any
 * difference returns before the flag is set, and finish_migration then keeps refusing.
 */
#include "core/store/migration_verification.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"
#include "core/store/migration.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"

namespace vesk_client_core::store {

namespace migration_verification {

namespace {

// A stored meta value, read as a JSON value, must equal the expected one.
Result<void> same_value(Connection& connection, std::string_view key, const json::Value& expected) {
    // Read as a plain JSON value and not as the key's own type, so that the kinds of the numbers
    // take part in the comparison. An absent key fails like a different one.
    VESK_TRY_ASSIGN(const std::optional<json::Value> stored, get<json::Value>(connection, key));
    if (!stored || *stored != expected) {
        return Error::StorageFailed;
    }
    return ok();
}

}  // namespace

template <class R>
Result<void> same_rows(Transaction& transaction, std::string_view query,
                       const std::vector<R>& records) {
    VESK_TRY_ASSIGN(Statement select, Statement::prepare(transaction.connection(), query));
    VESK_TRY_ASSIGN(const std::vector<std::string> bodies, first_column_texts(select));
    json::Array stored;
    stored.reserve(bodies.size());
    for (const std::string& text : bodies) {
        VESK_TRY_ASSIGN(json::Value value, json::parse(text));
        stored.push_back(std::move(value));
    }
    // One comparison of whole arrays covers count, order and content: for records A, B the rows B,
    // A fail, and so do A alone or A, B, C. No rows and no records are equal.
    if (json::Value(std::move(stored)) != json::to_value(records)) {
        return Error::StorageFailed;
    }
    return ok();
}

// The template's body is visible only in this source file, so each record type used elsewhere
// needs an instance here; without one the program does not link.
template Result<void> same_rows<model::Contact>(Transaction&, std::string_view,
                                                const std::vector<model::Contact>&);
template Result<void> same_rows<model::Conversation>(Transaction&, std::string_view,
                                                     const std::vector<model::Conversation>&);

}  // namespace migration_verification

Result<void> Database::verify_import(const Session& session,
                                     const model::LegacyData& legacy) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    // Comes before the row comparisons, so legacy data other than what was imported is turned away
    // without reading the tables.
    VESK_TRY_ASSIGN(const std::string digest, migration::digest(legacy));
    VESK_TRY_ASSIGN(const std::optional<std::string> stored_digest,
                    get<std::string>(connection, "migrationDigest"));
    if (!stored_digest || *stored_digest != digest) {
        return Error::StorageFailed;
    }
    // import_rows inserted the records in list order and SQLite numbers new rows upwards, so rowid
    // order gives back the order of the list. A contact added since the import makes this fail, as
    // the table then has a row more than the list.
    VESK_TRY(migration_verification::same_rows(
        transaction, "SELECT body FROM contacts ORDER BY rowid", legacy.contacts));
    VESK_TRY(migration_verification::same_rows(
        transaction, "SELECT body FROM conversations ORDER BY rowid", legacy.conversations));
    {
        // The loop over peers further down asks only for peers the legacy data knows. The total
        // finds rows filed under any other peer: with lists of 3 and 2 messages the table must
        // hold 5, and a sixth row fails here.
        VESK_TRY_ASSIGN(Statement count,
                        Statement::prepare(connection, "SELECT count(*) FROM messages"));
        VESK_TRY_ASSIGN(const bool row, count.step());
        if (!row) {
            return Error::StorageFailed;
        }
        VESK_TRY_ASSIGN(const std::int64_t stored, count.integer(0));
        std::uint64_t expected = 0;
        for (const auto& [peer, list] : legacy.messages) {
            expected += list.size();
        }
        // The sign is tested before the cast, because a negative count would turn into a huge
        // unsigned number.
        if (stored < 0 || static_cast<std::uint64_t>(stored) != expected) {
            return Error::StorageFailed;
        }
    }
    for (const auto& [peer, list] : legacy.messages) {
        // Read back by `sequence`, which must follow the order of insertion for the lists to
        // match. A peer with an empty list passes only if it has no rows.
        VESK_TRY_ASSIGN(
            Statement select,
            Statement::prepare(connection,
                               "SELECT body FROM messages WHERE peer=?1 ORDER BY sequence"));
        VESK_TRY(select.bind(1, peer));
        VESK_TRY_ASSIGN(const std::vector<std::string> bodies, first_column_texts(select));
        std::vector<model::Message> stored;
        stored.reserve(bodies.size());
        for (const std::string& text : bodies) {
            // Messages are compared as model::Message objects, not as JSON values like contacts
            // and conversations, so the equality of that type decides what counts as a difference.
            VESK_TRY_ASSIGN(model::Message message, json::from_text<model::Message>(text));
            stored.push_back(std::move(message));
        }
        if (stored != list) {
            return Error::StorageFailed;
        }
    }
    // These three keys are the ones the import copies from the legacy data. "settings" is not
    // compared, because the import writes a fixed value there that does not come from `legacy`.
    VESK_TRY(
        migration_verification::same_value(connection, "origins", json::to_value(legacy.origins)));
    VESK_TRY(migration_verification::same_value(connection, "relayMode",
                                                json::to_value(legacy.relay_mode)));
    VESK_TRY(migration_verification::same_value(connection, "relayState",
                                                json::to_value(legacy.relay_state)));
    VESK_TRY(set(connection, "migrationVerified", true));
    return transaction.commit();
}

}  // namespace vesk_client_core::store

/*
 * Moves the legacy data into the store as one unit and gives the identity its session. The import
 * tests its input before opening a connection, then does its work in one immediate transaction: it
 * compares the generation, looks for an earlier import, writes the rows and meta values, and
 * commits with the generation one higher. It leaves "migrationVerified" and "receptionReady"
 * false. Database::verify_import must then raise the first flag before finish_migration agrees to
 * raise the second, so the order is import, verify, finish.
 */
#include "core/store/migration.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include "core/crypto/codec.hpp"
#include "core/store/messages.hpp"
#include "core/store/meta.hpp"
#include "core/value/endpoint.hpp"

namespace vesk_client_core::store {

namespace migration {

Result<void> validate_import(const model::LegacyData& legacy) {
    // The set holds views into the strings of `legacy` and copies nothing, so `legacy` must stay
    // unchanged while this function runs. An insert that reports false means the peer was already
    // seen.
    std::set<std::string_view> peers;
    for (const model::Conversation& conversation : legacy.conversations) {
        if (!peers.insert(conversation.peer_public_key).second) {
            return Error::StorageFailed;
        }
    }
    for (const model::Contact& contact : legacy.contacts) {
        if (!crypto::decodes_to(contact.identity_public_key, 32) ||
            !crypto::decodes_to(contact.encryption_public_key, 32)) {
            return Error::InvalidEncoding;
        }
    }
    for (const std::string& origin : legacy.origins) {
        // Parsed only for its error; the endpoint itself is dropped and the origin is later stored
        // as the text it came in.
        VESK_TRY(transport::Endpoint::parse(origin));
    }
    return ok();
}

Result<void> import_rows(Transaction& transaction, const model::LegacyData& legacy) {
    Connection& connection = transaction.connection();
    for (const model::Contact& contact : legacy.contacts) {
        VESK_TRY_ASSIGN(const std::string body, json::to_text(contact));
        // A plain INSERT without a conflict clause, unlike the upsert in put_contact: a key that
        // is already there has to stop the import and not replace a row.
        VESK_TRY_ASSIGN(
            Statement insert,
            Statement::prepare(connection, "INSERT INTO contacts(identity,body) VALUES(?1,?2)"));
        VESK_TRY(insert.bind(1, contact.identity_public_key));
        VESK_TRY(insert.bind(2, body));
        VESK_TRY(insert.step());
    }
    for (const model::Conversation& conversation : legacy.conversations) {
        VESK_TRY(messages::put_conversation(connection, conversation));
    }
    for (const auto& [peer, list] : legacy.messages) {
        for (const model::Message& message : list) {
            VESK_TRY_ASSIGN(const std::string body, json::to_text(message));
            VESK_TRY_ASSIGN(
                Statement insert,
                Statement::prepare(connection,
                                   "INSERT INTO messages(peer,id,sent,body) VALUES(?1,?2,?3,?4)"));
            VESK_TRY(insert.bind(1, peer));
            VESK_TRY(insert.bind(2, message.id));
            // The flag is also kept as a column of its own, 1 or 0, because the queries on
            // messages filter by `sent` without opening the JSON body.
            VESK_TRY(insert.bind(3, std::int64_t{message.sent ? 1 : 0}));
            VESK_TRY(insert.bind(4, body));
            VESK_TRY(insert.step());
        }
    }
    return ok();
}

// verify_import calls this same function on the data it is given and compares the result with the
// stored one, so a change to how the hash is formed makes imports that are still unverified fail
// there.
Result<std::string> digest(const model::LegacyData& legacy) {
    return crypto::request_hash(json::to_value(legacy));
}

}  // namespace migration

Result<std::uint64_t> Database::generation() const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    return required<std::uint64_t>(connection, "generation");
}

Result<bool> Database::reception_ready(const Session& session) const {
    return read_value<bool>(session, "receptionReady");
}

Result<Session> Database::import_legacy_at(std::uint64_t expected_generation,
                                           std::string_view identity,
                                           const model::LegacyData& legacy) const {
    if (!crypto::decodes_to(identity, 32)) {
        return Error::InvalidEncoding;
    }
    VESK_TRY(migration::validate_import(legacy));
    VESK_TRY_ASSIGN(Connection connection, connect());
    // Immediate takes SQLite's write lock at once, so no other writer can change the generation or
    // the identity between the reads below and the commit.
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY_ASSIGN(const std::uint64_t expected,
                    required<std::uint64_t>(connection, "generation"));
    // This test comes before the one for a finished import, so a repeated call needs the current
    // number. If an import started at 4 and stored 5, a second call with 4 ends here, while one
    // with 5 goes on and gets its session back.
    if (expected != expected_generation) {
        return Error::IdentityChanged;  // another writer came between
    }
    VESK_TRY_ASSIGN(const std::optional<bool> complete, get<bool>(connection, "migrationComplete"));
    // An absent "migrationComplete" counts as false, so a store that has never seen an import
    // takes the path below.
    if (complete.value_or(false)) {
        // An import already happened: the same identity gets its session back.
        VESK_TRY_ASSIGN(const std::uint64_t generation,
                        required<std::uint64_t>(connection, "generation"));
        VESK_TRY_ASSIGN(std::string stored, required<std::string>(connection, "identity"));
        if (stored != identity) {
            return Error::IdentityChanged;
        }
        // Nothing has been written on this path, so the transaction is dropped and neither the
        // generation nor the revision moves.
        transaction.rollback();
        return Session{std::move(stored), generation};
    }
    VESK_TRY_ASSIGN(const std::optional<std::string> stored,
                    get<std::string>(connection, "identity"));
    // An identity without a finished import was set some other way. Even the same identity is
    // refused here, so the import cannot write over it.
    if (stored) {
        return Error::IdentityChanged;
    }
    VESK_TRY_ASSIGN(const std::uint64_t generation,
                    required<std::uint64_t>(connection, "generation"));
    // At 2^64 - 1 the addition below would wrap to 0 and the number would no longer only rise.
    if (generation == std::numeric_limits<std::uint64_t>::max()) {
        return Error::StorageFailed;
    }
    const std::uint64_t next = generation + 1;
    VESK_TRY(set(connection, "identity", std::string(identity)));
    // Sessions handed out under the old generation fail check() from the commit on, since it
    // compares both the identity and the generation.
    VESK_TRY(set(connection, "generation", next));
    VESK_TRY(set(connection, "origins", legacy.origins));
    VESK_TRY(set(connection, "relayMode", legacy.relay_mode));
    VESK_TRY(set(connection, "relayState", legacy.relay_state));
    VESK_TRY(set(connection, "settings",
                 model::ReceptionSettings{true, true, model::NotificationContent::Contact}));
    VESK_TRY(migration::import_rows(transaction, legacy));
    VESK_TRY(set(connection, "migrationComplete", true));
    // Both flags are written as false explicitly. verify_import sets this one and finish_migration
    // sets "receptionReady".
    VESK_TRY(set(connection, "migrationVerified", false));
    VESK_TRY(set(connection, "receptionReady", false));
    VESK_TRY_ASSIGN(const std::string digest, migration::digest(legacy));
    VESK_TRY(set(connection, "migrationDigest", digest));
    VESK_TRY(bump(transaction));
    VESK_TRY(transaction.commit());
    return Session{std::string(identity), next};
}

Result<void> Database::finish_migration(const Session& session, std::string_view digest) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(const std::optional<bool> verified, get<bool>(connection, "migrationVerified"));
    // Absent and false are treated alike: without a successful verify_import, reception stays off.
    if (!verified.value_or(false)) {
        return Error::StorageFailed;
    }
    VESK_TRY_ASSIGN(const std::optional<std::string> stored,
                    get<std::string>(connection, "migrationDigest"));
    // The caller must name the very import it means to finish; a digest of other legacy data is
    // refused although the verified flag is set.
    if (!stored || *stored != digest) {
        return Error::StorageFailed;
    }
    VESK_TRY(set(connection, "receptionReady", true));
    return transaction.commit();
}

}  // namespace vesk_client_core::store

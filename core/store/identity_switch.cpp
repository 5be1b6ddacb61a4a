// Replacing the own identity while keeping the user's data, resetting all
// user data, and remembering the former identity until its keychain item is
// removed.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
#include "core/store/meta.hpp"

namespace vesk_client_core::store {

namespace {

// Adding one to this generation would wrap to 0, so both methods that raise it refuse to go on
// from here.
constexpr std::uint64_t last_generation = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Contacts, conversations and messages stay. Notifications, diagnostics and the reception history
// are dropped in the same transaction that installs the new identity.
Result<void> Database::replace_identity(const Session& session, std::string_view identity) const {
    if (!crypto::decodes_to(identity, 32)) {
        return Error::InvalidEncoding;
    }
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    if (session.generation == last_generation) {
        return Error::StorageFailed;
    }
    // The check above proved that session.generation is the stored one, so this raises the stored
    // value by one. Sessions holding the old generation then fail their check, even when the
    // identity itself is unchanged.
    VESK_TRY(set(connection, "generation", session.generation + 1));
    VESK_TRY(set(connection, "identity", std::string(identity)));
    VESK_TRY(connection.execute("DELETE FROM notifications"));
    VESK_TRY(connection.execute("DELETE FROM diagnostics"));
    VESK_TRY(connection.execute("DELETE FROM meta WHERE key='receptionHistory'"));
    // Replacing an identity with itself must not list it as retired, since it is still in use.
    if (identity != session.identity) {
        VESK_TRY(set(connection, "retiredIdentity", session.identity));
    }
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

Result<void> Database::clear(const Session& session) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    if (session.generation == last_generation) {
        return Error::StorageFailed;
    }
    // The identity row goes too, so no session passes the check until an identity is stored again.
    // The generation survives so that it keeps rising, and the revision because bump fails without
    // it.
    VESK_TRY(connection.execute(
        "DELETE FROM contacts; DELETE FROM conversations; DELETE FROM messages; DELETE FROM "
        "notifications; DELETE FROM diagnostics; DELETE FROM meta WHERE key NOT IN "
        "('generation','revision');"));
    VESK_TRY(set(connection, "generation", session.generation + 1));
    // Has to follow the deletion, which would otherwise remove this row as well.
    VESK_TRY(set(connection, "retiredIdentity", session.identity));
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

// Takes no session, because after clear there is none that would pass the check.
Result<std::optional<std::string>> Database::retired_identity() const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    return get<std::string>(connection, "retiredIdentity");
}

Result<void> Database::confirm_vault_removal(std::string_view identity) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY_ASSIGN(std::optional<std::string> retired,
                    get<std::string>(connection, "retiredIdentity"));
    // A confirmation that arrives for another identity leaves the record in place and still
    // succeeds, so a late call cannot erase a newer retired identity.
    if (retired && *retired == identity) {
        VESK_TRY(connection.execute("DELETE FROM meta WHERE key='retiredIdentity'"));
    }
    return transaction.commit();
}

}  // namespace vesk_client_core::store

/*
 * Moves an identity and its legacy data into the vault and the store, and picks up again after an
 * interruption. The stored session decides the path: without one, begin saves the keys, imports
 * and verifies; with one, it verifies if needed and goes through resume, which asks the vault for
 * the keys again. finish comes last, with the receipt handed out earlier.
 */
#include "core/vault/migration.hpp"

#include <utility>

namespace vesk_client_core::migration {

Result<MigrationReceipt> MigrationCoordinator::begin(const crypto::Identity& identity,
                                                     const model::LegacyData& legacy) const {
    // Read before the session, so the import below is given the generation that was current before
    // the store was found empty.
    VESK_TRY_ASSIGN(const std::uint64_t generation, store_.generation());
    VESK_TRY_ASSIGN(const std::optional<store::Session> current, store_.session());
    if (!current) {
        VESK_TRY(identity.validate());
        // The keyring item stays even when the import below fails.
        VESK_TRY(vault::save_verified(*vault_, identity));
        VESK_TRY_ASSIGN(
            const store::Session session,
            store_.import_legacy_at(generation, identity.identity_public_key.view(), legacy));
        VESK_TRY(store_.verify_import(session, legacy));
        return receipt(session);
    }
    if (current->identity != identity.identity_public_key.view()) {
        return Error::IdentityChanged;
    }
    VESK_TRY_ASSIGN(const bool verified, store_.read_value<bool>(*current, "migrationVerified"));
    if (!verified) {
        // An earlier begin may have stopped between import and verification; only the comparison
        // is made up for, against the legacy data passed now.
        VESK_TRY(store_.verify_import(*current, legacy));
    }
    VESK_TRY_ASSIGN(std::optional<MigrationReceipt> resumed, resume());
    // resume reads the session afresh, so nothing here means that the session seen above is gone.
    if (!resumed) {
        return Error::StorageFailed;
    }
    return std::move(*resumed);
}

Result<std::optional<MigrationReceipt>> MigrationCoordinator::resume() const {
    VESK_TRY_ASSIGN(const std::optional<store::Session> session, store_.session());
    if (!session) {
        return std::nullopt;
    }
    // Only that the keyring holds the identity matters; the keys go at once.
    VESK_TRY(vault::VaultSecrets(vault_).load(*session));
    VESK_TRY(store_.check_session(*session));
    VESK_TRY_ASSIGN(const bool verified, store_.read_value<bool>(*session, "migrationVerified"));
    // There is no legacy data here to compare with, so an unverified import can't be completed;
    // begin can do it, and does so before calling resume.
    if (!verified) {
        return Error::StorageFailed;
    }
    VESK_TRY_ASSIGN(MigrationReceipt current, receipt(*session));
    return std::optional<MigrationReceipt>(std::move(current));
}

Result<MigrationReceipt> MigrationCoordinator::receipt(const store::Session& session) const {
    VESK_TRY_ASSIGN(std::string digest, store_.read_value<std::string>(session, "migrationDigest"));
    VESK_TRY_ASSIGN(const bool ready, store_.read_value<bool>(session, "receptionReady"));
    return MigrationReceipt{session.identity, session.generation, std::move(digest), ready};
}

Result<void> MigrationCoordinator::finish(const MigrationReceipt& receipt) const {
    // Rebuilt from the receipt rather than read from the store, so the store is asked about the
    // very hand-over that the caller confirms.
    const store::Session session{receipt.identity, receipt.generation};
    VESK_TRY(vault::VaultSecrets(vault_).load(session));
    return store_.finish_migration(session, receipt.digest);
}

}  // namespace vesk_client_core::migration

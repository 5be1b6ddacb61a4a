#pragma once

// The hand-over of the legacy data with the identity, in steps that each leave
// the store consistent and can be repeated: keys into the keyring and read
// back, the import, its verification, and after the interface's confirmation
// the readiness for reception.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/identity.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"
#include "core/value/result.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/vault/vault.hpp"

namespace vesk_client_core::migration {

// The state of a hand-over.
struct MigrationReceipt {
    std::string identity;  // the identity public key now stored
    std::uint64_t generation = 0;
    std::string digest;  // the stored "migrationDigest"
    bool ready = false;  // the stored "receptionReady"

    friend bool operator==(const MigrationReceipt&, const MigrationReceipt&) = default;
};

// Built per command over the store and the shared vault.
class MigrationCoordinator {
  public:
    MigrationCoordinator(store::Database store, std::shared_ptr<const vault::Vault> vault) noexcept
        : store_(std::move(store)), vault_(std::move(vault)) {}

    // Without a stored identity: validates the identity, stores it in the vault
    // and reads it back, imports and verifies. With the same identity stored:
    // completes a verification that is missing and returns the receipt
    // (nothing is imported and no key is written again). Another identity
    // stored is IdentityChanged.
    Result<MigrationReceipt> begin(const crypto::Identity& identity,
                                   const model::LegacyData& legacy) const;
    // The receipt of a verified hand-over whose keys the vault holds; nothing
    // when no identity is stored, StorageFailed for an import not verified.
    Result<std::optional<MigrationReceipt>> resume() const;
    // The receipt of the session's hand-over as stored.
    Result<MigrationReceipt> receipt(const store::Session& session) const;
    // Marks the hand-over of the receipt ready, once the vault holds its keys
    // and the digest matches; the receipt's `ready` is not looked at.
    Result<void> finish(const MigrationReceipt& receipt) const;

  private:
    store::Database store_;
    std::shared_ptr<const vault::Vault> vault_;
};

}  // namespace vesk_client_core::migration

namespace vesk_client_core::json {

template <>
struct RecordTraits<migration::MigrationReceipt> {
    using R = migration::MigrationReceipt;
    static constexpr std::string_view name = "struct MigrationReceipt";
    static constexpr auto fields =
        std::make_tuple(field("identity", &R::identity), field("generation", &R::generation),
                        field("digest", &R::digest), field("ready", &R::ready));
};

}  // namespace vesk_client_core::json

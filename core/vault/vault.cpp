/*
 * Guards both directions of vault access by judging an identity by what the vault returns, not by
 * the success of the call alone. save_verified does so right after a write, VaultSecrets::load at
 * each request for keys.
 */
#include "core/vault/vault.hpp"

#include <utility>

namespace vesk_client_core::vault {

Result<void> save_verified(const Vault& vault, const crypto::Identity& identity) {
    VESK_TRY(identity.validate());
    VESK_TRY(vault.write(identity));
    VESK_TRY_ASSIGN(const std::optional<crypto::Identity> stored,
                    vault.read(identity.identity_public_key.view()));
    // A failure here leaves the written item in the vault; nothing is rolled back, and a repeated
    // call writes it again.
    if (!stored || !stored->validate() ||
        stored->identity_public_key.view() != identity.identity_public_key.view() ||
        stored->encryption_public_key.view() != identity.encryption_public_key.view()) {
        return Error::SecretsUnavailable;
    }
    return ok();
}

Result<crypto::Identity> VaultSecrets::load(const store::Session& session) const {
    VESK_TRY_ASSIGN(std::optional<crypto::Identity> stored, vault_->read(session.identity));
    if (!stored || !stored->validate() || stored->identity_public_key.view() != session.identity) {
        return Error::SecretsUnavailable;
    }
    return std::move(*stored);
}

}  // namespace vesk_client_core::vault

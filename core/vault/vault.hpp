#pragma once

// The only way the core reaches the keyring: one item per identity, named by
// the identity public key text and holding the identity's keys. Also the
// write that proves the item readable, and the Secrets of the engines on top
// of a vault.

#include <memory>
#include <optional>
#include <string_view>

#include "core/crypto/identity.hpp"
#include "core/vault/secrets.hpp"
#include "core/value/result.hpp"
#include "core/store/session.hpp"

namespace vesk_client_core::vault {

// Held as a shared object; every operation may be called from any thread at
// once and may block while the keyring answers.
class Vault {
  public:
    virtual ~Vault() = default;

    // The identity stored for the public key text, or nothing when no item
    // exists.
    virtual Result<std::optional<crypto::Identity>> read(std::string_view identity) const = 0;
    // Creates the item of the identity, or replaces the secret of its item.
    virtual Result<void> write(const crypto::Identity& identity) const = 0;
    // Deletes the item of the public key text; no item is success too.
    virtual Result<void> remove(std::string_view identity) const = 0;
};

// Writes the identity, reads it back and checks that the copy read is valid and
// has the same public keys (the secret members are not compared). Errors of the
// vault are returned unchanged; no item, or a copy that differs, is
// SecretsUnavailable.
Result<void> save_verified(const Vault& vault, const crypto::Identity& identity);

// The engines' Secrets over a vault: the item of the session's identity,
// checked again here whatever the vault checked.
class VaultSecrets final : public reception::Secrets {
  public:
    explicit VaultSecrets(std::shared_ptr<const Vault> vault) noexcept : vault_(std::move(vault)) {}

    // SecretsUnavailable when no item exists, or when the identity read is not
    // valid or belongs to another public key; the generation is not looked at.
    Result<crypto::Identity> load(const store::Session& session) const override;

  private:
    std::shared_ptr<const Vault> vault_;
};

}  // namespace vesk_client_core::vault

#pragma once

// The vault of the desktop: the Secret Service of the user's session (the
// keyring daemon on the session bus), reached through libsecret.
//
// Item layout, fixed like a file format because items outlive the program: one
// item per identity in the keyring's default collection, with exactly the
// attributes "service" = "org.korrin.vesk" and "account" = the identity public
// key text as given, the label "Vesk Messenger identity" (the Secret Service
// requires a label), and as secret the compact JSON text of the Identity
// (content type "text/plain"). No libsecret schema is used, so the client adds
// no "xdg:schema" attribute; the keyring daemon itself may report one for the
// item's type once it has stored the item to disk.
//
// Only the default collection is searched: the same attributes in several
// collections would otherwise give whichever copy answers first. A default
// collection that is locked, missing or unreachable, and any item of ours that
// is locked, is SecretsUnavailable for read, write and remove alike, never "no
// item": the keyring answers a search in a locked collection as if nothing
// matched.

#include <optional>
#include <string_view>

#include "core/vault/vault.hpp"

namespace vesk_client_core::vault::desktop {

inline constexpr std::string_view service_name = "org.korrin.vesk";
inline constexpr std::string_view item_label = "Vesk Messenger identity";

class DesktopVault final : public Vault {
  public:
    Result<std::optional<crypto::Identity>> read(std::string_view identity) const override;
    Result<void> write(const crypto::Identity& identity) const override;
    // Deletes every item of the account in the default collection and then
    // checks that none is left.
    Result<void> remove(std::string_view identity) const override;
};

}  // namespace vesk_client_core::vault::desktop

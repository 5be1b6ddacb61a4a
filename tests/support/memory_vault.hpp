#pragma once

// A vault kept in memory for tests that are not about the keyring: items by
// identity text, each holding the identity's keychain text, with failures
// that a test can switch on per operation.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/identity.hpp"
#include "core/crypto/secret.hpp"
#include "core/vault/vault.hpp"

namespace vesk_client_core::vault::testing {

class MemoryVault final : public Vault {
  public:
    Result<std::optional<crypto::Identity>> read(std::string_view identity) const override;
    Result<void> write(const crypto::Identity& identity) const override;
    Result<void> remove(std::string_view identity) const override;

    // Failures returned by the next calls, until cleared.
    void fail_reads(std::optional<Error> error);
    void fail_writes(std::optional<Error> error);
    void fail_removes(std::optional<Error> error);
    // Writes succeed without storing anything.
    void drop_writes(bool drop);
    // Called at the start of every write, outside the vault's lock; it may
    // block the writer.
    void on_write(std::function<void()> hook);
    // Hands every later read, write and removal to the vault instead, for a
    // test that needs the real keyring where this vault is built in.
    void forward_to(std::shared_ptr<const Vault> vault);
    // Stores the text as the item of the identity, as another writer would.
    void put(std::string_view identity, std::string_view text);

    bool holds(std::string_view identity) const;
    std::size_t writes() const;
    std::size_t reads() const;

  private:
    std::shared_ptr<const Vault> forwarded() const;

    mutable std::mutex mutex_;
    mutable std::map<std::string, crypto::SecretBuffer, std::less<>> items_;
    std::optional<Error> read_error_;
    std::optional<Error> write_error_;
    std::optional<Error> remove_error_;
    std::function<void()> write_hook_;
    std::shared_ptr<const Vault> forward_;
    bool drop_writes_ = false;
    mutable std::size_t writes_ = 0;
    mutable std::size_t reads_ = 0;
};

}  // namespace vesk_client_core::vault::testing

/*
 * Implements the vault over a map guarded by one mutex, with switches that tests set from outside.
 * Each operation first looks for a vault to forward to; if there is one, the call goes there and
 * the counters, scripted errors and hook here play no part. Otherwise it applies the scripted
 * error, then the map.
 */
#include "tests/support/memory_vault.hpp"

namespace vesk_client_core::vault::testing {

Result<std::optional<crypto::Identity>> MemoryVault::read(std::string_view identity) const {
    if (auto forward = forwarded()) {
        return forward->read(identity);
    }
    std::lock_guard lock(mutex_);
    // Counted before the scripted error is checked, so failed reads count too.
    ++reads_;
    if (read_error_) {
        return *read_error_;
    }
    const auto item = items_.find(identity);
    if (item == items_.end()) {
        return std::nullopt;
    }
    // The text is parsed on each read, so a malformed text stored through put surfaces here as
    // SecretsUnavailable, unlike a missing item, which is a success with no value.
    json::Parsed<crypto::Identity> parsed = crypto::Identity::from_json_text(item->second.view());
    if (!parsed) {
        return Error::SecretsUnavailable;
    }
    return std::optional<crypto::Identity>(std::move(parsed).value());
}

Result<void> MemoryVault::write(const crypto::Identity& identity) const {
    if (auto forward = forwarded()) {
        return forward->write(identity);
    }
    // The hook is copied under the lock and called without it, so it can block or call this vault
    // while other threads go on using it.
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = write_hook_;
    }
    if (hook) {
        hook();
    }
    std::lock_guard lock(mutex_);
    ++writes_;
    // Checked after the hook has run, so an error that the hook sets already applies to this
    // write.
    if (write_error_) {
        return *write_error_;
    }
    if (!drop_writes_) {
        items_.insert_or_assign(std::string(identity.identity_public_key.view()),
                                identity.to_json_text());
    }
    return ok();
}

Result<void> MemoryVault::remove(std::string_view identity) const {
    if (auto forward = forwarded()) {
        return forward->remove(identity);
    }
    std::lock_guard lock(mutex_);
    if (remove_error_) {
        return *remove_error_;
    }
    const auto item = items_.find(identity);
    // Removing an absent item succeeds, so removal can be repeated.
    if (item != items_.end()) {
        items_.erase(item);
    }
    return ok();
}

void MemoryVault::fail_reads(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    read_error_ = error;
}

void MemoryVault::fail_writes(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    write_error_ = error;
}

void MemoryVault::forward_to(std::shared_ptr<const Vault> vault) {
    std::lock_guard lock(mutex_);
    forward_ = std::move(vault);
}

// Returns a copy of the pointer: the forwarded call then runs without this lock, and its target
// stays alive even if forward_to replaces it meanwhile.
std::shared_ptr<const Vault> MemoryVault::forwarded() const {
    std::lock_guard lock(mutex_);
    return forward_;
}

void MemoryVault::fail_removes(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    remove_error_ = error;
}

void MemoryVault::on_write(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    write_hook_ = std::move(hook);
}

void MemoryVault::drop_writes(bool drop) {
    std::lock_guard lock(mutex_);
    drop_writes_ = drop;
}

void MemoryVault::put(std::string_view identity, std::string_view text) {
    std::lock_guard lock(mutex_);
    items_.insert_or_assign(std::string(identity), crypto::SecretBuffer(text));
}

bool MemoryVault::holds(std::string_view identity) const {
    std::lock_guard lock(mutex_);
    return items_.find(identity) != items_.end();
}

std::size_t MemoryVault::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::size_t MemoryVault::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace vesk_client_core::vault::testing

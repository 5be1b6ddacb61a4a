#pragma once

// The host's one connection to the messaging core, built by the first
// command that needs it and kept for the life of the process: the store
// handle, the keyring vault, the visible-peer slot, the registry of
// cancellable requests, the poll loop's control handle and the window's focus.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/reception/poll_loop.hpp"
#include "core/reception/visibility.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/value/result.hpp"
#include "core/vault/vault.hpp"
#include "host/native/guarded.hpp"
#include "host/native/set_once.hpp"
#include "host/native/snapshot_text.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/failure.hpp"

namespace client_lib::native {

using vesk_client_core::runtime::awaitable;

// Which conversation is on screen: the peer's identity public key, or none.
// Shared with the notification layer and every reception run.
class NativeVisibility final : public vesk_client_core::reception::Visibility {
  public:
    using Slot = Guarded<std::optional<std::string>>;

    // A copy of the peer; none when the slot is empty or poisoned.
    std::optional<std::string> visible_peer() const override;
    // Empties the slot; a poisoned slot is left alone.
    void clear();

    // The slot itself, for the one command that sets it.
    Slot& slot() const noexcept { return slot_; }

  private:
    mutable Slot slot_;
};

// Request id to a copy of the request's operation (sharing its token).
using OperationRegistry =
    Guarded<std::map<std::string, vesk_client_core::transport::Operation, std::less<>>>;

struct NativeBridge {
    NativeBridge(vesk_client_core::store::Database database,
                 std::shared_ptr<const vesk_client_core::vault::Vault> vault)
        : database(std::move(database)), vault(std::move(vault)) {}

    vesk_client_core::store::Database database;
    std::shared_ptr<const vesk_client_core::vault::Vault> vault;
    std::shared_ptr<NativeVisibility> visibility = std::make_shared<NativeVisibility>();
    OperationRegistry operations;
    // Filled while the bridge is built, so empty only during the build.
    SetOnce<vesk_client_core::poll_loop::PollControl> poll;
    // Whether the main window has the focus; true when built.
    std::atomic<bool> foreground{true};
    // The snapshot's text of the last store revision asked for.
    SnapshotTexts snapshots;
    // Held by a refresh while it reads the focus and steers the loop.
    mutable std::mutex refresh_mutex;
};

using SharedBridge = std::shared_ptr<NativeBridge>;

using VaultFactory = std::function<std::shared_ptr<const vesk_client_core::vault::Vault>()>;

// The keyring vault of the desktop. Only allocates: it touches nothing.
std::shared_ptr<const vesk_client_core::vault::Vault> platform_vault();

// The managed state that holds the bridge once it is built. The vault
// factory is the keyring's; tests give their own.
class NativeState {
  public:
    explicit NativeState(VaultFactory vault_factory = platform_vault)
        : vault_factory_(std::move(vault_factory)) {}

    Guarded<SharedBridge>& slot() noexcept { return slot_; }
    const VaultFactory& vault_factory() const noexcept { return vault_factory_; }

  private:
    Guarded<SharedBridge> slot_;
    VaultFactory vault_factory_;
};

// The bridge, built on the first call: on the blocking pool, under the
// NativeState mutex for the whole build. The failure is the text to answer:
// "persistent storage failed" (also for a poisoned state), the store's
// error text, or "native-worker-failed" when the blocking task did not end.
awaitable<vesk_client_core::Result<SharedBridge, vesk_shell::Failure>> bridge(
    const vesk_shell::AppHandle& app);

}  // namespace client_lib::native

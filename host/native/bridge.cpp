/*
 * Builds the shared bridge on the first request and hands the same pointer to later ones. bridge()
 * moves the work to the blocking pool, where build_or_share holds the state's mutex from its first
 * look at the slot until it returns, so two commands arriving together cannot build two bridges.
 * The slot is filled last, after the poll loop, the click listener and the permission callback
 * have been set up.
 */
#include "host/native/bridge.hpp"

#include <filesystem>
#include <utility>

#include "core/notifications/apple.hpp"
#include "core/vault/desktop.hpp"
#include "host/native/activation.hpp"
#include "host/native/blocking.hpp"
#include "host/native/data_directory.hpp"
#include "host/native/events.hpp"
#include "host/native/runner.hpp"

namespace client_lib::native {

namespace {

using vesk_client_core::Error;
using vesk_client_core::Result;
using vesk_client_core::notifications::apple::AppleNotifications;
using vesk_client_core::store::Database;

// Steps 2 to 13 of the build, under the state's mutex for their whole length.
// A failure leaves the state empty and nothing registered.
Result<SharedBridge> build_or_share(const vesk_shell::AppHandle& app) {
    NativeState& state = app.state<NativeState>();
    auto held = state.slot().lock();
    if (held.poisoned()) {
        return Error::StorageFailed;
    }
    if (*held) {
        return *held;
    }
    auto directory = app.app_data_dir();
    if (!directory) {
        return Error::StorageFailed;
    }
    // Both fallible steps come before the first registration, so an early return here has nothing
    // to undo and the next call simply starts over.
    VESK_TRY_ASSIGN(const std::string path, prepare_data_directory(directory->string()));
    VESK_TRY_ASSIGN(Database database, Database::open(path));

    auto built = std::make_shared<NativeBridge>(database, state.vault_factory()());
    // An exception thrown while the guard lives poisons the slot as it unwinds, so later calls
    // answer StorageFailed instead of registering everything a second time.
    AppleNotifications::register_context(database, built->visibility);
    runner::start(built, app);
    activation::register_listener(app);
    AppleNotifications::on_permission_changed([app] {
        events::status(app);
        app.emit(events::notification_permission, nullptr);
    });
    *held = built;
    return built;
}

}  // namespace

std::optional<std::string> NativeVisibility::visible_peer() const {
    auto held = slot_.lock();
    if (held.poisoned()) {
        return std::nullopt;
    }
    return *held;
}

void NativeVisibility::clear() {
    auto held = slot_.lock();
    if (!held.poisoned()) {
        held->reset();
    }
}

std::shared_ptr<const vesk_client_core::vault::Vault> platform_vault() {
    return std::make_shared<vesk_client_core::vault::desktop::DesktopVault>();
}

awaitable<Result<SharedBridge, vesk_shell::Failure>> bridge(const vesk_shell::AppHandle& app) {
    // Named, not a temporary inside the co_await (g++ 12).
    auto build = [app] { return build_or_share(app); };
    co_return co_await run_blocking_command(std::move(build));
}

}  // namespace client_lib::native

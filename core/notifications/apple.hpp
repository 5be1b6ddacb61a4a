#pragma once

// The core's side of the system notification service, over the platform
// layer's plain functions (platform/boundary.h): the NotificationSystem of the
// notification pass, the permission questions and actions of the host, the
// clean-up of retired receipts, and the two process-wide registrations that
// the platform layer's calls back into the core rely on.
//
// Every call into the platform layer that can wait for the service runs on
// the runtime's pool for blocking work: the layer refuses the main thread and
// may wait up to 5 seconds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/notification.hpp"
#include "core/notifications/dispatcher.hpp"
#include "core/reception/visibility.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/connection.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/permission.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::notifications::apple {

// The service of the receipts this adapter writes (always with handle 0).
// Stored in the database: never change it.
inline constexpr std::string_view receipt_service = "macos-user-notifications-v1";

// The store and the visibility source that the platform layer's questions are
// answered from.
struct DesktopContext {
    store::Database database;
    std::shared_ptr<const reception::Visibility> visibility;
};

class AppleNotifications final : public dispatcher::NotificationSystem {
  public:
    AppleNotifications(store::Database database, store::Session session)
        : database(std::move(database)), session(std::move(session)) {}

    // Connects the platform layer to the service. On the main thread, first of
    // all at start-up.
    static void install();

    // Set-once registrations: the first one wins, a later one has no effect.
    static void register_context(store::Database database,
                                 std::shared_ptr<const reception::Visibility> visibility);
    static void on_permission_changed(std::function<void()> callback);

    // The permission as the platform layer reports it; any code but 0, 1 and
    // 2 is NotificationServiceUnavailable.
    static runtime::awaitable<Result<Permission>> permission_status();

    // Asks for the permission (settings false) or opens the system's
    // notification settings (settings true). On the main thread; returns at
    // once.
    static Result<void> permission_action(bool settings);

    // Withdraws the notifications whose receipts are retired (their row is
    // gone or suppressed) and forgets those receipts; receipts of other
    // services are left alone. One blocking task over one store connection,
    // under the operation, which it checks before each receipt. The first
    // failure ends it.
    static runtime::awaitable<Result<void>> cleanup_retired(store::Database database,
                                                            const transport::Operation& operation);

    // The outer steps of a notification pass: the badge refresh, the clean-up
    // and, with a session, the dispatcher's pass under the operation.
    static runtime::awaitable<Result<void>> dispatch(
        store::Database store, std::optional<store::Session> session,
        std::shared_ptr<const reception::Visibility> visibility,
        const transport::Operation& operation,
        std::optional<dispatcher::DiagnosticSource> diagnostic_source);

    runtime::awaitable<Result<Permission>> permission() const override;
    // Saves the receipt first, then hands the notification to the platform
    // layer unless the store no longer allows it, and takes it away again when
    // it stopped being allowed meanwhile.
    runtime::awaitable<Result<void>> submit(const Notification& notification) const override;
    runtime::awaitable<Result<void>> remove(const std::string& id) const override;
    // One blocking task over one store connection for all the ids.
    runtime::awaitable<Result<void>> withdraw(std::vector<std::string> ids,
                                              const transport::Operation& operation) const override;

    store::Database database;
    store::Session session;
};

// The blocking part of every removal (AppleNotifications::remove runs it on
// the pool for blocking work): withdraws a notification from the platform
// layer and forgets its receipt; a platform refusal keeps the receipt.
Result<void> remove_now(const store::Database& database, std::string_view id);
// The same on a connection the caller holds.
Result<void> remove_now(store::Connection& connection, std::string_view id);

// The bytes as a notification id when they are 1 to 128 bytes of UTF-8.
std::optional<std::string_view> notification_id(const std::uint8_t* id,
                                                std::size_t length) noexcept;

// Whether the notification may still be shown: false for an id that is not 1
// to 128 bytes of UTF-8, before the context is registered, without an
// identity, for another generation than the expected one (when given), while
// its conversation is on screen, and whenever the store says no or fails.
bool notification_allowed(std::optional<std::uint64_t> expected_generation, const std::uint8_t* id,
                          std::size_t length);

// The registrations, or null before they are made.
const DesktopContext* desktop_context() noexcept;
const std::function<void()>* permission_changed_callback() noexcept;

// The payload handed to the platform layer: compact JSON {"id","group",
// "title","body","generation"}.
Result<std::string> payload(const Notification& notification, std::uint64_t generation);

}  // namespace vesk_client_core::notifications::apple

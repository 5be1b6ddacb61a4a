#pragma once

// The notification pass: it brings the system's notifications in line with the
// store. NotificationSystem is how the pass reaches the system's notification
// service without knowing the operating system; NotificationDispatcher is the
// part of the pass that runs under the notification lock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/notification.hpp"
#include "core/reception/visibility.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/diagnostics.hpp"
#include "core/value/permission.hpp"
#include "core/value/result.hpp"
#include "core/value/sync_trigger.hpp"

namespace vesk_client_core::notifications::dispatcher {

// The system's notification service. Held as a shared, thread-safe object;
// its futures may borrow the object and the arguments, may run on any worker
// of the runtime and are awaited under an Operation.
class NotificationSystem {
  public:
    virtual ~NotificationSystem() = default;

    virtual runtime::awaitable<Result<Permission>> permission() const = 0;
    virtual runtime::awaitable<Result<void>> submit(const Notification& notification) const = 0;
    virtual runtime::awaitable<Result<void>> remove(const std::string& id) const = 0;

    // Withdraws every id in order; the first failure ends it. The ids may be
    // tens of thousands (every suppressed row, in every pass), so a system
    // should do them all in one go; this default removes them one by one,
    // each under the operation.
    virtual runtime::awaitable<Result<void>> withdraw(std::vector<std::string> ids,
                                                      const transport::Operation& operation) const;
};

// The reception run that led to a pass.
struct DiagnosticSource {
    scheduling::SyncTrigger trigger = scheduling::SyncTrigger::Foreground;
    diagnostics::AppState app_state = diagnostics::AppState::Unknown;

    friend bool operator==(const DiagnosticSource&, const DiagnosticSource&) = default;
};

// Built afresh for each pass and dropped at its end.
struct NotificationDispatcher {
    store::Database store;
    std::shared_ptr<const NotificationSystem> system;
    std::shared_ptr<const reception::Visibility> visibility;
    // Absent for passes that follow repository operations: they record no
    // diagnostic.
    std::optional<DiagnosticSource> diagnostic_source;

    // Under the store's ".notifications.lock": withdraws the suppressed
    // notifications, reads the permission and submits up to 100 pending ones
    // that may still be shown. Every wait runs under the operation; the first
    // failure ends the pass.
    runtime::awaitable<Result<void>> dispatch(const store::Session& session,
                                              const transport::Operation& operation) const;
};

}  // namespace vesk_client_core::notifications::dispatcher

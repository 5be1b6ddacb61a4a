/*
 * Carries notifications between the store and the platform layer. Coroutine methods copy what they
 * need into a job for the blocking pool, where the helpers ending in _now read the store, call the
 * platform and turn its status codes into results. Receipts tie the two sides together: one is
 * saved before a notification is handed over and forgotten once the platform accepts its removal.
 * A pass cleans up retired receipts before it lets the dispatcher submit anything. Questions
 * coming from the platform are answered from a context registered once for the process, and are
 * refused until then.
 */
#include "core/notifications/apple.hpp"

#include <atomic>
#include <span>
#include <utility>

#include "core/crypto/utf8.hpp"
#include "core/notifications/notification_activation.hpp"
#include "core/store/notification_receipts.hpp"
#include "core/value/json.hpp"
#include "platform/boundary.h"

namespace vesk_client_core::notifications::apple {

namespace {

using store::notification_receipts::NotificationReceipt;

// Set-once cells: written once by a compare-and-swap, then only read. The
// values live for the rest of the process.
std::atomic<const DesktopContext*> context_cell{nullptr};
std::atomic<const std::function<void()>*> permission_cell{nullptr};

// The cell takes ownership only when the exchange succeeds, hence the release; a losing value is
// destroyed with its unique_ptr. The release ordering pairs with the acquire loads in the getters,
// so a reader that sees the pointer also sees the finished object.
template <class T>
void set_once(std::atomic<const T*>& cell, std::unique_ptr<T> value) {
    const T* expected = nullptr;
    if (cell.compare_exchange_strong(expected, value.get(), std::memory_order_acq_rel)) {
        (void)value.release();
    }
}

const std::uint8_t* bytes_of(std::string_view text) noexcept {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

Result<Permission> permission_of(std::int32_t code) {
    switch (code) {
        case 0:
            return Permission::NotRequested;
        case 1:
            return Permission::Granted;
        case 2:
            return Permission::Denied;
        default:
            return Error::NotificationServiceUnavailable;
    }
}

Result<void> status_of(std::int32_t status) {
    return status == 0 ? ok() : Result<void>(Error::NotificationServiceUnavailable);
}

// The blocking part of a submission.
Result<void> submit_now(const store::Database& database, const store::Session& session,
                        const Notification& notification) {
    // Saved before the platform call, so that a process that ends in between still leaves a
    // receipt by which the notification can be found and withdrawn.
    VESK_TRY(database.save_notification_receipt(
        session, NotificationReceipt{notification.id, std::string(receipt_service), 0}));
    // Being disallowed counts as success: nothing is shown, and the receipt just saved stays in
    // the store.
    VESK_TRY_ASSIGN(const bool allowed, database.notification_is_allowed(session, notification.id));
    if (!allowed) {
        return ok();
    }
    VESK_TRY_ASSIGN(const std::string text, payload(notification, session.generation));
    // The status is not judged yet. The store is asked again first, so that a withdrawal happens
    // whatever the platform answered; the status decides the result only if the notification is
    // still allowed.
    const std::int32_t status = vesk_apple_notification_submit(bytes_of(text), text.size());
    // Read, deleted, switched off or another identity while the layer was
    // adding it: take it away again.
    const Result<bool> still = database.notification_is_allowed(session, notification.id);
    // Without an answer from the store the notification is treated as not allowed. The store's
    // error is returned after the removal, unless the removal itself fails, in which case that
    // error goes first.
    if (!still) {
        Result<void> removed = remove_now(database, notification.id);
        if (!removed) {
            return removed;
        }
        return still.error();
    }
    if (!*still) {
        return remove_now(database, notification.id);
    }
    return status_of(status);
}

// The first failure ends the loop. Ids before it are already withdrawn and stay so; those after it
// are untouched.
Result<void> withdraw_now(const store::Database& database, const std::vector<std::string>& ids,
                          const transport::Operation& operation) {
    VESK_TRY_ASSIGN(store::Connection connection, database.connect());
    for (const std::string& id : ids) {
        // The pass may have ended meanwhile: stop with it.
        VESK_TRY(operation.check());
        VESK_TRY(remove_now(connection, id));
    }
    return ok();
}

// Takes no session, so retired receipts are cleared even when there is no identity.
Result<void> cleanup_now(const store::Database& database, const transport::Operation& operation) {
    VESK_TRY_ASSIGN(const std::vector<NotificationReceipt> receipts,
                    database.retired_notification_receipts());
    std::optional<store::Connection> connection;
    for (const NotificationReceipt& receipt : receipts) {
        if (receipt.service != receipt_service) {
            continue;
        }
        // The pass may have ended meanwhile: stop with it.
        VESK_TRY(operation.check());
        // Opened at the first receipt of this service, then reused, so a pass with nothing to
        // withdraw opens no connection here.
        if (!connection) {
            VESK_TRY_ASSIGN(connection, database.connect());
        }
        VESK_TRY(remove_now(*connection, receipt.id));
    }
    return ok();
}

}  // namespace

// --- Registrations --------------------------------------------------------------

void AppleNotifications::install() {
    vesk_macos_notifications_install();
}

void AppleNotifications::register_context(store::Database database,
                                          std::shared_ptr<const reception::Visibility> visibility) {
    set_once(context_cell, std::make_unique<DesktopContext>(
                               DesktopContext{std::move(database), std::move(visibility)}));
}

void AppleNotifications::on_permission_changed(std::function<void()> callback) {
    set_once(permission_cell, std::make_unique<std::function<void()>>(std::move(callback)));
}

const DesktopContext* desktop_context() noexcept {
    return context_cell.load(std::memory_order_acquire);
}

const std::function<void()>* permission_changed_callback() noexcept {
    return permission_cell.load(std::memory_order_acquire);
}

// --- Permission ---------------------------------------------------------------------

runtime::awaitable<Result<Permission>> AppleNotifications::permission_status() {
    auto job = [] { return permission_of(vesk_apple_notification_permission()); };
    co_return co_await runtime::run_blocking(std::move(job), Error::NotificationServiceUnavailable);
}

Result<void> AppleNotifications::permission_action(bool settings) {
    const std::int32_t status = vesk_apple_notification_permission_action(settings);
    // 1: a request is already under way.
    return status == 0 || status == 1 ? ok() : Result<void>(Error::NotificationServiceUnavailable);
}

runtime::awaitable<Result<Permission>> AppleNotifications::permission() const {
    co_return co_await permission_status();
}

// --- Submitting and removing ---------------------------------------------------------

Result<std::string> payload(const Notification& notification, std::uint64_t generation) {
    json::Object members;
    members.append("id", notification.id);
    members.append("group", notification.group);
    members.append("title", notification.title);
    members.append("body", notification.body);
    members.append("generation", generation);
    return json::write(json::Value(std::move(members)));
}

runtime::awaitable<Result<void>> AppleNotifications::submit(
    const Notification& notification) const {
    // The job captures copies of the members and the argument rather than this object, so the work
    // on the pool does not depend on how long the caller's objects live.
    auto job = [database = database, session = session, notification = notification] {
        return submit_now(database, session, notification);
    };
    co_return co_await runtime::run_blocking(std::move(job), Error::NotificationServiceUnavailable);
}

runtime::awaitable<Result<void>> AppleNotifications::remove(const std::string& id) const {
    auto job = [database = database, id = id] { return remove_now(database, id); };
    co_return co_await runtime::run_blocking(std::move(job), Error::NotificationServiceUnavailable);
}

runtime::awaitable<Result<void>> AppleNotifications::withdraw(
    std::vector<std::string> ids, const transport::Operation& operation) const {
    // Nothing to withdraw: no job is queued and the operation is not consulted.
    if (ids.empty()) {
        co_return ok();
    }
    // The operation is used twice: the copy in the job is checked between ids, and the wait for
    // the job runs under the caller's own.
    auto job = [database = database, ids = std::move(ids), operation = operation] {
        return withdraw_now(database, ids, operation);
    };
    co_return co_await operation.run(
        runtime::run_blocking(std::move(job), Error::NotificationServiceUnavailable));
}

Result<void> remove_now(const store::Database& database, std::string_view id) {
    VESK_TRY_ASSIGN(store::Connection connection, database.connect());
    return remove_now(connection, id);
}

// The receipt is read first, so a failing lookup leaves the notification in place. The platform is
// asked even when no receipt exists, since a notification may be shown without one; then there is
// nothing to forget. The receipt goes last, after the platform has accepted.
Result<void> remove_now(store::Connection& connection, std::string_view id) {
    VESK_TRY_ASSIGN(const std::optional<NotificationReceipt> receipt,
                    store::notification_receipts::find(connection, id));
    // A refusal keeps the receipt, so that a later pass tries again.
    VESK_TRY(status_of(vesk_apple_notification_remove(bytes_of(id), id.size())));
    if (!receipt) {
        return ok();
    }
    return store::notification_receipts::forget(connection, *receipt);
}

runtime::awaitable<Result<void>> AppleNotifications::cleanup_retired(
    store::Database database, const transport::Operation& operation) {
    auto job = [database = std::move(database), operation = operation] {
        return cleanup_now(database, operation);
    };
    co_return co_await operation.run(
        runtime::run_blocking(std::move(job), Error::NotificationServiceUnavailable));
}

// --- The platform layer's questions --------------------------------------------------

std::optional<std::string_view> notification_id(const std::uint8_t* id,
                                                std::size_t length) noexcept {
    // Null and length are tested before the bytes are read. The view returned points into the
    // caller's buffer and copies nothing, so it must not outlive that buffer.
    if (id == nullptr || length == 0 || length > notification_activation::max_id_bytes) {
        return std::nullopt;
    }
    if (!crypto::valid_utf8(std::span(id, length))) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(id), length);
}

// Each step can only refuse; the store's verdict at the end is the only way to true. The checks on
// the id and the context come first because they need no store access.
bool notification_allowed(std::optional<std::uint64_t> expected_generation, const std::uint8_t* id,
                          std::size_t length) {
    const std::optional<std::string_view> checked = notification_id(id, length);
    if (!checked) {
        return false;
    }
    const std::string_view text = *checked;
    const DesktopContext* context = desktop_context();
    if (context == nullptr) {
        return false;
    }
    const store::Database& database = context->database;
    const Result<std::optional<store::Session>> read = database.session();
    if (!read || !*read) {
        return false;
    }
    const store::Session& session = **read;
    // With no expected generation this test is skipped. If 4 is expected and the session has 5,
    // the answer is false.
    if (expected_generation && *expected_generation != session.generation) {
        return false;
    }
    const std::optional<std::string> visible =
        context->visibility ? context->visibility->visible_peer() : std::nullopt;
    // The peer is looked up only while some conversation is on screen. A failed lookup refuses,
    // but an id for which the store knows no peer goes on to the final check.
    if (visible) {
        const Result<std::optional<std::string>> peer = database.notification_peer(session, text);
        if (!peer || (*peer && **peer == *visible)) {
            return false;
        }
    }
    const Result<bool> allowed = database.notification_is_allowed(session, text);
    return allowed && *allowed;
}

// --- The pass ------------------------------------------------------------------------

runtime::awaitable<Result<void>> AppleNotifications::dispatch(
    store::Database store, std::optional<store::Session> session,
    std::shared_ptr<const reception::Visibility> visibility, const transport::Operation& operation,
    std::optional<dispatcher::DiagnosticSource> diagnostic_source) {
    // Checked before the badge refresh, so an operation that has already ended causes no platform
    // call.
    VESK_CO_TRY(operation.check());
    // Returns at once: the layer recounts the badge on its own thread.
    vesk_apple_badge_refresh();
    Result<void> cleaned = co_await cleanup_retired(store, operation);
    if (!cleaned) {
        co_return cleaned;
    }
    // The clean-up above has already run, so without an identity the pass ends here as a success.
    if (!session) {
        co_return ok();
    }
    // Copies the store, which must happen before the next statement moves it into the dispatcher.
    auto system = std::make_shared<const AppleNotifications>(store, *session);
    const dispatcher::NotificationDispatcher pass{
        std::move(store), std::move(system), std::move(visibility), std::move(diagnostic_source)};
    // Awaited here rather than handed back, because the dispatcher is a local of this coroutine
    // and must live until its pass ends.
    co_return co_await pass.dispatch(*session, operation);
}

}  // namespace vesk_client_core::notifications::apple

/*
 * Builds the reception status in two stages. A coroutine obtains the bridge, matches the session's
 * generation and awaits the notification permission; a blocking computation then gathers the state
 * of the store, the loop and the run lock and leaves the choice to decide_status. The session
 * found in the first stage is handed to the second, which checks it again because the identity may
 * have changed while the permission was awaited.
 */
#include "host/native/status.hpp"

#include "core/notifications/apple.hpp"
#include "core/reception/run_lock.hpp"
#include "core/value/model.hpp"
#include "host/native/blocking.hpp"
#include "host/native/status_decision.hpp"

namespace client_lib::native::status {

namespace {

using vesk_client_core::Error;
using vesk_client_core::Result;
using vesk_client_core::notifications::Permission;
using vesk_client_core::notifications::apple::AppleNotifications;
using vesk_client_core::reception_status::ReceptionStatus;
using vesk_client_core::store::Session;

}  // namespace

Result<ReceptionStatus> compute(const NativeBridge& bridge, const Session& session,
                                Permission permission) {
    const auto& db = bridge.database;
    VESK_TRY(db.check_session(session));
    VESK_TRY_ASSIGN(const auto settings,
                    db.read_value<vesk_client_core::model::ReceptionSettings>(session, "settings"));
    VESK_TRY_ASSIGN(const bool ready, db.reception_ready(session));
    VESK_TRY_ASSIGN(const auto history, db.reception_history(session));
    // An empty poll slot counts as a loop that is Unavailable, so a ready store with no run lock
    // held then answers unavailable with the last outcome's name.
    const auto* poll = bridge.poll.get();
    const ReceptionState loop = poll != nullptr ? poll->status() : ReceptionState::Unavailable;
    VESK_TRY_ASSIGN(const bool running, vesk_client_core::run_lock::RunLock::is_running(db.path()));

    StatusDecision decided =
        decide_status({ready, running, loop, settings.background_enabled, history.outcome});
    // The values above come from several separate reads. Checking again after the last one rejects
    // a status whose parts may belong to different identities.
    VESK_TRY(db.check_session(session));
    ReceptionStatus out;
    out.state = decided.state;
    out.background_availability = decided.background_availability;
    out.notification_permission = permission;
    out.last_attempt_at = history.last_attempt_at;
    out.last_success_at = history.last_success_at;
    out.detail_code = std::move(decided.detail_code);
    return out;
}

awaitable<Result<ReceptionStatus, vesk_shell::Failure>> native_reception_status(
    const vesk_shell::AppHandle& app, std::uint64_t expected_generation) {
    auto obtained = co_await bridge(app);
    if (!obtained) {
        co_return std::move(obtained).error();
    }
    SharedBridge shared = std::move(obtained).value();
    auto read = shared->database.session();
    if (!read) {
        co_return vesk_shell::failure(read.error());
    }
    if (!*read) {
        co_return vesk_shell::failure(Error::IdentityNotInitialized);
    }
    const Session session = std::move(**read);
    // The hyphenated text differs from the one check_generation gives for the same case, so the
    // two checks are not interchangeable for a caller that compares the text.
    if (session.generation != expected_generation) {
        co_return vesk_shell::Failure{"identity-changed"};
    }
    auto permission = co_await AppleNotifications::permission_status();
    if (!permission) {
        co_return vesk_shell::failure(permission.error());
    }
    const Permission granted = *permission;
    // The closure owns its copies, which keeps the bridge and the session alive while compute,
    // which takes references, runs on them.
    auto computation = [shared, session, granted] { return compute(*shared, session, granted); };
    co_return co_await run_blocking_command(std::move(computation));
}

}  // namespace client_lib::native::status

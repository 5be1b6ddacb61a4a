/*
 * Sends what changed in the store or the reception status to the web views as shell events.
 * Callers of data() and status() do not wait: the first reads on a blocking thread, the second in
 * a spawned task. Both end in emit(), which stamps the payload with the session's generation, and
 * both give up quietly when a read fails.
 */
#include "host/native/events.hpp"

#include <optional>
#include <utility>

#include "core/notifications/apple.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/value/json.hpp"
#include "host/native/status.hpp"

namespace client_lib::native::events {

namespace {

namespace json = vesk_client_core::json;
using vesk_client_core::reception_status::ReceptionEvent;
using vesk_client_core::reception_status::ReceptionStatus;
using vesk_client_core::store::Session;

// The task of status(): steps 2.1 to 2.5; every failure ends it silently.
awaitable<void> announce_status(vesk_shell::AppHandle app) {
    auto obtained = co_await bridge(app);
    if (!obtained) {
        co_return;
    }
    SharedBridge shared = std::move(obtained).value();
    auto read = shared->database.session();
    // Two different cases end here: the read failed, or it succeeded and no session is stored.
    if (!read || !*read) {
        co_return;
    }
    const Session session = std::move(**read);
    auto computed = co_await status::native_reception_status(app, session.generation);
    if (!computed) {
        co_return;
    }
    // The session may have changed while the status was computed, so it is checked again;
    // otherwise a status could go out under an outdated generation.
    if (!shared->database.check_session(session)) {
        co_return;
    }
    emit(app, session.generation, ReceptionEvent::status_changed(std::move(computed).value()));
}

// The runtime of the calling thread when it is one of the runtime's; else,
// for the main thread and the notification layer's threads, the
// application's.
vesk_client_core::runtime::Runtime& runtime_for(const vesk_shell::AppHandle& app) {
    if (auto* current = vesk_client_core::runtime::Runtime::current(); current != nullptr) {
        return *current;
    }
    return app.runtime();
}

}  // namespace

void emit(const vesk_shell::AppHandle& app, std::uint64_t generation, const ReceptionEvent& event) {
    json::Object payload;
    payload.append("generation", json::Value(generation));
    payload.append("event", event.to_value());
    app.emit(reception_event, json::Value(std::move(payload)));
}

void data(const vesk_shell::AppHandle& app, SharedBridge bridge, Session session) {
    // The task can outlive this call, so it owns its app handle, bridge reference and session
    // instead of borrowing the caller's.
    runtime_for(app).blocking_pool().submit(
        [app, bridge = std::move(bridge), session = std::move(session)] {
            auto revision = bridge->database.revision(session);
            if (!revision) {
                return;
            }
            // One read serves both events, so they carry the same revision.
            emit(app, session.generation, ReceptionEvent::messages_changed(*revision));
            emit(app, session.generation, ReceptionEvent::unread_changed(*revision));
        });
}

void status(const vesk_shell::AppHandle& app) {
    // Sent before the task starts, so listeners hear of the change even if computing the status
    // fails.
    app.emit(reception_status, nullptr);
    runtime_for(app).spawn(announce_status(app));
}

}  // namespace client_lib::native::events

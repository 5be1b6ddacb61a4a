#include "platform/notifications.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/availability.hpp"
#include "platform/boundary.h"
#include "platform/notification_reply.hpp"
#include "platform/payload.hpp"
#include "platform/session.hpp"

namespace vesk_platform {
namespace {

constexpr auto reply_wait = std::chrono::seconds(5);
// How long a Notify call may stay unanswered: longer than the submitter's
// wait, so that a late answer still enters the map, but bounded, so that a
// call the server never answers is given up and a later submission sends the
// notification again.
constexpr int notify_timeout_ms = 10000;
constexpr int server_information_timeout_ms = 5000;

constexpr const char* application_name = "Vesk Messenger";
// The program's icon in the icon theme, installed beside its desktop entry.
constexpr const char* application_icon = "org.vesk.messenger";
constexpr const char* desktop_entry_hint = "org.vesk.messenger";
constexpr const char* category_hint = "im.received";
constexpr const char* sound_hint = "message-new-instant";
// The service has no thread identifier; the conversation group travels as a
// hint of our own.
constexpr const char* group_hint = "x-vesk-group";
constexpr const char* click_action = "default";
constexpr const char* click_label = "Ouvrir";

bool allowed(std::uint64_t generation, const std::string& id) {
    return vesk_apple_notification_allowed(
        generation, reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
}

void withdraw(Session& session, std::string_view id) {
    if (auto server_id = session.notifications().withdraw(id)) {
        session.close_notification(*server_id);
    }
}

// One Notify call in flight. Its answer may come after the submitting thread
// gave up waiting: it is still entered in the map (or closed at once when the
// notification is no longer allowed), so that a later removal reaches it.
struct NotifyCall {
    Session* session;
    std::shared_ptr<NotificationReply> reply;
    std::string id;
    std::uint64_t generation;
    // Of the map, when the request went out.
    std::uint64_t era;
};

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    try {
        Session& session = *call->session;
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (value == nullptr) {
            g_clear_error(&error);
            session.notifications().abandon(call->id, call->era);
            call->reply->answer(-1);
            return;
        }
        guint32 server_id = 0;
        g_variant_get(value, "(u)", &server_id);
        g_variant_unref(value);
        switch (session.notifications().complete(call->id, call->era, server_id)) {
            case NotificationMap::Completion::Entered:
                break;
            case NotificationMap::Completion::Withdrawn:
                // Withdrawn while it was being added.
                session.close_notification(server_id);
                call->reply->answer(-1);
                return;
            case NotificationMap::Completion::Stale:
                // Its server has gone; the next submission goes to the new one.
                call->reply->answer(-1);
                return;
        }
        if (!allowed(call->generation, call->id)) {
            withdraw(session, call->id);
            call->reply->answer(-1);
            return;
        }
        call->reply->answer(0);
    } catch (...) {
        call->reply->answer(-1);
    }
}

std::string body_text(const Session& session, const std::string& body) {
    if (!session.escapes_body()) {
        return body;
    }
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    std::string text(escaped);
    g_free(escaped);
    return text;
}

// On the loop thread, so that the reply is dispatched there.
void send_notify(Session& session, std::shared_ptr<NotificationReply> reply,
                 const NotificationPayload& payload, std::uint64_t era) {
    if (reply->settled()) {
        // The submitting thread gave up before the request went out.
        session.notifications().abandon(payload.id, era);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
    g_variant_builder_add(&actions, "s", click_action);
    g_variant_builder_add(&actions, "s", click_label);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry_hint));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(category_hint));
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(sound_hint));
    g_variant_builder_add(&hints, "{sv}", group_hint, g_variant_new_string(payload.group.c_str()));
    std::string body = body_text(session, payload.body);
    GVariant* arguments =
        g_variant_new("(susssasa{sv}i)", application_name, guint32{0}, application_icon,
                      payload.title.c_str(), body.c_str(), &actions, &hints, gint32{-1});

    auto* call = new NotifyCall{&session, std::move(reply), payload.id, payload.generation, era};
    g_dbus_connection_call(session.connection(), notifications_name, notifications_path,
                           notifications_interface, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, notify_timeout_ms, nullptr, on_notify_reply,
                           call);
}

}  // namespace

std::int32_t submit_notification(const std::uint8_t* data, std::size_t size) {
    if (on_main_thread() || !desktop_entry_installed()) {
        return -1;
    }
    std::optional<NotificationPayload> payload = read_payload(data, size);
    if (!payload || !allowed(payload->generation, payload->id)) {
        return -1;
    }
    std::shared_ptr<Session> session = Session::get();
    if (!session) {
        return -1;
    }
    NotificationMap::Begun begun = session->notifications().begin(payload->id);
    switch (begun.state) {
        case NotificationMap::State::Shown:
        case NotificationMap::State::Adding:
            // Shown already, or an earlier request still awaits the server's
            // answer and stands for this one: nothing is added again.
            if (allowed(payload->generation, payload->id)) {
                return 0;
            }
            withdraw(*session, payload->id);
            return -1;
        case NotificationMap::State::Absent:
            break;
    }
    if (!allowed(payload->generation, payload->id)) {
        session->notifications().abandon(payload->id, begun.era);
        return -1;
    }

    auto reply = std::make_shared<NotificationReply>();
    auto deadline = std::chrono::steady_clock::now() + reply_wait;
    Session* target = session.get();
    // The body's form depends on the server's capabilities.
    session->loop().post([target, reply, payload = std::move(*payload), era = begun.era] {
        target->after_capabilities(
            [target, reply, payload, era] { send_notify(*target, reply, payload, era); });
    });
    return reply->wait_until(deadline);
}

std::int32_t remove_notification(const std::uint8_t* id, std::size_t size) {
    if (!desktop_entry_installed() || id == nullptr) {
        return -1;
    }
    std::string_view text(reinterpret_cast<const char*>(id), size);
    if (!valid_identifier(text)) {
        return -1;
    }
    // No session means nothing was shown by this run.
    if (std::shared_ptr<Session> session = Session::existing()) {
        withdraw(*session, text);
    }
    return 0;
}

std::int32_t notification_permission() {
    if (on_main_thread() || !desktop_entry_installed()) {
        return -1;
    }
    std::shared_ptr<Session> session = Session::get();
    if (!session) {
        return -1;
    }
    // The answer of the server that owns the name now, while it does: the
    // session learns of a new owner (or none) from the bus and forgets it.
    std::uint64_t owner_number = 0;
    if (const std::optional<std::int32_t> known = session->known_permission(owner_number)) {
        return *known;
    }
    GError* error = nullptr;
    GVariant* information = g_dbus_connection_call_sync(
        session->connection(), notifications_name, notifications_path, notifications_interface,
        "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
        server_information_timeout_ms, nullptr, &error);
    if (information == nullptr) {
        // No server, and none to start: so until one takes the name. Any other
        // failure (no answer in time, an error of the server) is asked again.
        const bool no_server = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_clear_error(&error);
        if (no_server) {
            session->keep_permission(owner_number, -1);
        }
        return -1;
    }
    g_variant_unref(information);
    session->keep_permission(owner_number, 1);
    return 1;
}

}  // namespace vesk_platform

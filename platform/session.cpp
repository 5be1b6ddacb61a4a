#include "platform/session.hpp"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/boundary.h"

namespace vesk_platform {
namespace {

// How long a notification waits for the server's capabilities before it goes
// out with its body escaped: a small part of the submitter's own wait.
constexpr int capabilities_timeout_ms = 2000;

constexpr const char* bus_name = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";

std::mutex current_lock;
std::shared_ptr<Session> current;

struct CapabilitiesRead {
    Session* session;
    std::uint64_t number;
};

// A connection of the layer's own, not the process's shared one, so that
// closing it touches no one else. Waits for the bus's answer to Hello.
GDBusConnection* connect_to_session_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    return connection;
}

}  // namespace

std::shared_ptr<Session> Session::get() {
    if (std::shared_ptr<Session> session = existing()) {
        return session;
    }
    // Connecting waits for the bus: outside the lock, so that existing()
    // answers meanwhile. Two threads may connect at once; the first to
    // publish its session wins and the other closes its connection.
    GDBusConnection* connection = connect_to_session_bus();
    if (connection == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Session> winner;
    {
        std::lock_guard lock(current_lock);
        if (!current) {
            current.reset(new Session(connection));
            return current;
        }
        winner = current;
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return winner;
}

std::shared_ptr<Session> Session::existing() {
    std::lock_guard lock(current_lock);
    return current;
}

void Session::close() {
    std::shared_ptr<Session> closing;
    {
        std::lock_guard lock(current_lock);
        closing = std::move(current);
    }
    // The last holder closes it, possibly a submission still waiting.
}

Session::Session(GDBusConnection* connection)
    : connection_(connection), loop_(std::make_unique<LoopThread>()) {
    // Before anyone uses it: the launcher entry answers Query from the first
    // Update on. Nothing in it waits for the bus.
    loop_->run([this] { set_up(); });
}

Session::~Session() {
    loop_->run([this] { tear_down(); });
    loop_.reset();
    g_object_unref(connection_);
}

void Session::set_up() {
    action_subscription_ = g_dbus_connection_signal_subscribe(
        connection_, notifications_name, notifications_interface, "ActionInvoked",
        notifications_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, this, nullptr);
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        connection_, notifications_name, notifications_interface, "NotificationClosed",
        notifications_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed, this,
        nullptr);
    // A notification server that restarts, or another that takes over, numbers
    // its notifications afresh.
    owner_subscription_ = g_dbus_connection_signal_subscribe(
        connection_, bus_name, bus_name, "NameOwnerChanged", bus_path, notifications_name,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    launcher_.export_on(connection_);
    read_capabilities();
}

void Session::read_capabilities() {
    capabilities_settled_ = false;
    escapes_body_ = true;
    auto* read = new CapabilitiesRead{this, ++capabilities_read_};
    g_dbus_connection_call(connection_, notifications_name, notifications_path,
                           notifications_interface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, capabilities_timeout_ms,
                           nullptr, on_capabilities, read);
}

void Session::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapabilitiesRead> read(static_cast<CapabilitiesRead*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Unknown capabilities leave bodies escaped, the safe form.
    g_clear_error(&error);
    if (read->number != read->session->capabilities_read_) {
        // Another server's, read again since.
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        return;
    }
    read->session->capabilities_settled(reply);
}

void Session::capabilities_settled(GVariant* reply) {
    if (reply != nullptr) {
        bool markup = false;
        GVariantIter* capabilities = nullptr;
        const gchar* capability = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        while (g_variant_iter_next(capabilities, "&s", &capability)) {
            markup = markup || std::strcmp(capability, "body-markup") == 0;
        }
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
        escapes_body_ = markup;
    }
    capabilities_settled_ = true;
    std::vector<std::function<void()>> waiting = std::move(waiting_for_capabilities_);
    waiting_for_capabilities_.clear();
    for (std::function<void()>& job : waiting) {
        try {
            job();
        } catch (...) {
        }
    }
}

void Session::after_capabilities(std::function<void()> job) {
    if (capabilities_settled_) {
        job();
        return;
    }
    waiting_for_capabilities_.push_back(std::move(job));
}

void Session::tear_down() {
    g_dbus_connection_signal_unsubscribe(connection_, action_subscription_);
    g_dbus_connection_signal_unsubscribe(connection_, closed_subscription_);
    g_dbus_connection_signal_unsubscribe(connection_, owner_subscription_);
    launcher_.unexport(connection_);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
}

void Session::close_notification(std::uint32_t server_id) {
    g_dbus_connection_call(connection_, notifications_name, notifications_path,
                           notifications_interface, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
}

std::optional<std::int32_t> Session::known_permission(std::uint64_t& owner_number) {
    std::lock_guard lock(permission_lock_);
    owner_number = owner_number_;
    return permission_;
}

void Session::keep_permission(std::uint64_t owner_number, std::int32_t permission) {
    std::lock_guard lock(permission_lock_);
    // An answer from an owner that has changed since is not kept.
    if (owner_number == owner_number_) {
        permission_ = permission;
    }
}

void Session::on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
    try {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            return;
        }
        guint32 server_id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &server_id, &action);
        // "default" is a click on the notification itself; we offer no other action.
        if (std::strcmp(action, "default") != 0) {
            return;
        }
        std::optional<std::string> id = static_cast<Session*>(data)->notifications_.ours(server_id);
        if (id) {
            vesk_apple_notification_activate(reinterpret_cast<const std::uint8_t*>(id->data()),
                                             id->size());
        }
    } catch (...) {
    }
}

void Session::on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant* parameters, gpointer data) {
    try {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            return;
        }
        guint32 server_id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &server_id, &reason);
        static_cast<Session*>(data)->notifications_.closed(server_id);
    } catch (...) {
    }
}

void Session::on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    try {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
            return;
        }
        const gchar* name = nullptr;
        const gchar* old_owner = nullptr;
        const gchar* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        auto* session = static_cast<Session*>(data);
        {
            std::lock_guard lock(session->permission_lock_);
            ++session->owner_number_;
            session->permission_.reset();
        }
        if (*old_owner != '\0') {
            // The server's ids that we hold are the old server's: a withdrawal
            // or a click must not reach another program's notification that
            // has one of them now. What the old server showed went with it.
            session->notifications_.forget_all();
        }
        if (*new_owner != '\0') {
            session->read_capabilities();
        } else {
            // No server: nothing to wait for, and a read still out is void.
            ++session->capabilities_read_;
            session->escapes_body_ = true;
            session->capabilities_settled(nullptr);
        }
    } catch (...) {
    }
}

}  // namespace vesk_platform

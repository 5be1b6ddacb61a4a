/*
 * Records the launcher entry's state as a dock would see it, over a bus connection of its own.
 * Update signals reach on_update on the loop thread, are decoded by read_state and stored under
 * the mutex, from which the test thread takes copies. A query goes to the sender of the latest
 * update, so at least one must have been recorded before.
 */
#include "tests/platform/launcher_observer.hpp"

#include <gtest/gtest.h>

#include "tests/platform/session_bus.hpp"

namespace vesk_platform_test {
namespace {

// Decodes both the signal's parameters and the Query reply, which have the same shape. A malformed
// value fails the test and still returns a state, with defaults for what could not be read.
LauncherState read_state(GVariant* parameters) {
    LauncherState state;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) {
        ADD_FAILURE() << "launcher state of type " << g_variant_get_type_string(parameters);
        return state;
    }
    const gchar* uri = nullptr;
    GVariant* properties = nullptr;
    // The "&s" borrows the string from parameters, whereas "@a{sv}" hands over a reference that
    // has to be released below.
    g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
    state.app_uri = uri;
    // Looked up without an expected type so that a wrong one stays visible: a 32-bit 3 gives
    // count_type "i" and count 0, which does not equal launcher_state(3, true).
    GVariant* count = g_variant_lookup_value(properties, "count", nullptr);
    if (count != nullptr) {
        state.count_type = g_variant_get_type_string(count);
        if (g_variant_is_of_type(count, G_VARIANT_TYPE_INT64)) {
            state.count = g_variant_get_int64(count);
        }
        g_variant_unref(count);
    }
    gboolean visible = FALSE;
    if (!g_variant_lookup(properties, "count-visible", "b", &visible)) {
        ADD_FAILURE() << "no count-visible";
    }
    state.count_visible = visible;
    g_variant_unref(properties);
    return state;
}

}  // namespace

LauncherState launcher_state(std::int64_t count, bool visible) {
    // "x" is the D-Bus type code of a signed 64-bit integer.
    return {"application://org.vesk.messenger.desktop", "x", count, visible};
}

LauncherObserver::LauncherObserver(const std::string& address)
    : loop_(std::make_unique<vesk_platform::LoopThread>()) {
    loop_->run([&] {
        connection_ = connect_to(address);
        if (connection_ != nullptr) {
            // GDBus delivers signals to the context of the thread that subscribes, so this has to
            // run on the loop thread. The null sender accepts updates from any connection.
            subscription_ = g_dbus_connection_signal_subscribe(
                connection_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, this, nullptr);
        }
    });
    sync();
}

LauncherObserver::~LauncherObserver() {
    loop_->run([&] {
        if (connection_ != nullptr) {
            // Done on the thread that runs on_update, so no update is being handled while the
            // subscription goes.
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        }
    });
    loop_.reset();
    if (connection_ != nullptr) {
        g_object_unref(connection_);
    }
}

void LauncherObserver::on_update(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
    auto* observer = static_cast<LauncherObserver*>(data);
    LauncherState state = read_state(parameters);
    // List and sender change under one lock, so last_sender_ belongs to the last entry of
    // updates_.
    std::lock_guard lock(observer->lock_);
    observer->updates_.push_back(state);
    observer->last_sender_ = sender != nullptr ? sender : "";
}

std::vector<LauncherState> LauncherObserver::updates() {
    std::lock_guard lock(lock_);
    return updates_;
}

std::string LauncherObserver::last_sender() {
    std::lock_guard lock(lock_);
    return last_sender_;
}

LauncherState LauncherObserver::query() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, last_sender().c_str(), "/org/vesk/messenger/launcher",
        "com.canonical.Unity.LauncherEntry", "Query", nullptr, G_VARIANT_TYPE("(sa{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "Query: " << error->message;
        g_clear_error(&error);
        return {};
    }
    LauncherState state = read_state(reply);
    g_variant_unref(reply);
    return state;
}

void LauncherObserver::sync() {
    GError* error = nullptr;
    // The reply's content does not matter. The bus handles a connection's messages in order, so an
    // answer shows that it has dealt with those sent earlier, such as the subscription.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "GetId: " << error->message;
        g_clear_error(&error);
        return;
    }
    g_variant_unref(reply);
}

}  // namespace vesk_platform_test

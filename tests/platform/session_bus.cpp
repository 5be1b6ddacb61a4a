/*
 * Gives tests their buses and the means to look at them. PrivateBus runs a real daemon, while
 * SilentBus only accepts sockets and holds them open, which keeps a client stuck in its handshake.
 * The helpers report D-Bus errors as non-fatal test failures and return null, empty or false, so a
 * caller that cannot go on has to check the result itself. Waiting is done in eventually, which
 * alternates between running pending main context work and testing a condition.
 */
#include "tests/platform/session_bus.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace vesk_platform_test {

PrivateBus::PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    const gchar* address = g_test_dbus_get_bus_address(bus_);
    // A missing address becomes an empty string, which SetUp checks for.
    address_ = address != nullptr ? address : "";
}

PrivateBus::~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
}

SilentBus::SilentBus(const std::string& path) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too: if sun_path has 108 bytes, the longest path accepted is
    // 107. Returning here leaves listener_ at -1, which the other methods check.
    if (path.size() >= sizeof(address.sun_path)) {
        ADD_FAILURE() << "socket path too long: " << path;
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Close-on-exec keeps child processes from inheriting the socket; a copy held there would keep
    // it open after this object closed its own.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0) {
        ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
    }
}

SilentBus::~SilentBus() {
    drop_clients();
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool SilentBus::wait_for_client(std::chrono::milliseconds timeout) {
    pollfd ready{listener_, POLLIN, 0};
    // A listening socket becomes readable when a connection is pending. Anything but 1 means a
    // timeout or an error, and both give false.
    if (listener_ < 0 || ::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return false;
    }
    // The descriptor is kept and never written to; closing it is what ends the client's wait.
    clients_.push_back(client);
    return true;
}

void SilentBus::drop_clients() {
    for (int client : clients_) {
        ::close(client);
    }
    // The destructor calls this again after a test has, and closing the same numbers twice could
    // hit descriptors opened since.
    clients_.clear();
}

GDBusConnection* connect_to(const std::string& address) {
    GError* error = nullptr;
    // This is a new connection, not GLib's shared one, so its holder can close it without cutting
    // off others. The message bus flag makes it register with the bus and get a unique name. The
    // caller owns the reference.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        ADD_FAILURE() << "cannot connect to " << address << ": " << error->message;
        g_clear_error(&error);
    }
    return connection;
}

namespace {

// Arguments may be a floating variant, which the call consumes. The caller must unref the reply;
// it is null after an error, a wait of 10 seconds or a reply of another type.
GVariant* call_bus(GDBusConnection* connection, const char* method, GVariant* arguments,
                   const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_clear_error(&error);
    }
    return reply;
}

}  // namespace

std::vector<std::string> bus_names(GDBusConnection* connection) {
    std::vector<std::string> names;
    GVariant* reply = call_bus(connection, "ListNames", nullptr, "(as)");
    if (reply == nullptr) {
        return names;
    }
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // "&s" lends a pointer into the reply, so each name is copied before the reply is released.
    while (g_variant_iter_next(iter, "&s", &name)) {
        names.emplace_back(name);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return names;
}

bool name_has_owner(GDBusConnection* connection, const std::string& name) {
    GVariant* reply =
        call_bus(connection, "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    if (reply == nullptr) {
        // False also stands for a failed call; the failure recorded by call_bus tells the two
        // apart.
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // Tested after pending callbacks have run and before the deadline is looked at, so even a
        // zero timeout gives the condition one try. The time the condition itself takes can push
        // the wait past the timeout.
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

RecordedNotify read_notify(GVariant* arguments) {
    RecordedNotify notify;
    // Unpacking with a format that does not match the type is a programming error in GLib, so the
    // type is checked first; a mismatch yields a record with default values.
    if (!g_variant_is_of_type(arguments, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
        ADD_FAILURE() << "Notify arguments of type " << g_variant_get_type_string(arguments);
        return notify;
    }
    const gchar *app_name, *icon, *summary, *body;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The four strings point into the arguments and are copied below; the two iterators are
    // allocated here and must be freed.
    g_variant_get(arguments, "(&su&s&s&sasa{sv}i)", &app_name, &notify.replaces_id, &icon, &summary,
                  &body, &actions, &hints, &notify.timeout);
    notify.app_name = app_name;
    notify.icon = icon;
    notify.summary = summary;
    notify.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) {
        notify.actions.emplace_back(action);
    }
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        // A string is stored bare, as in im.received, without the quotes that printing would add.
        // Other types keep their annotation: a byte of 1 becomes "byte 0x01".
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            notify.hints[key] = g_variant_get_string(value, nullptr);
        } else {
            gchar* printed = g_variant_print(value, TRUE);
            notify.hints[key] = printed;
            g_free(printed);
        }
        // Each step of the loop hands over a new reference to the value, while the key is only
        // borrowed.
        g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    return notify;
}

}  // namespace vesk_platform_test

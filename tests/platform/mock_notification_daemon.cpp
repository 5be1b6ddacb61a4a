/*
 * Runs dbusmock's notification daemon template as a child process and drives it over the bus. The
 * constructor starts the child and waits until it owns the notification name; the destructor stops
 * it. Nothing is logged on this side: each query fetches the child's own record through call_mock
 * and unpacks it, and signals are sent by asking the child to emit them. The connection is the
 * caller's and is used without taking a reference, so it has to stay valid while these calls are
 * made.
 */
#include "tests/platform/mock_notification_daemon.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace vesk_platform_test {
namespace {

constexpr const char* daemon_name = "org.freedesktop.Notifications";
constexpr const char* daemon_path = "/org/freedesktop/Notifications";

}  // namespace

MockNotificationDaemon::MockNotificationDaemon(GDBusConnection* connection,
                                               const std::string& capabilities)
    : connection_(connection) {
    // The text goes into the JSON unescaped, so it must hold no quotes or backslashes. For
    // example, body gives {"capabilities": "body"}.
    std::string parameters = "{\"capabilities\": \"" + capabilities + "\"}";
    // Debian's own interpreter: it is the one with dbusmock.
    const gchar* argv[] = {"/usr/bin/python3",    "-m", "dbusmock",         "--session", "-t",
                           "notification_daemon", "-p", parameters.c_str(), nullptr};
    GError* error = nullptr;
    // Only standard output is silenced, so the child's error messages still reach the test log.
    process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (process_ == nullptr) {
        ADD_FAILURE() << "cannot start dbusmock: " << error->message;
        g_clear_error(&error);
        return;
    }
    // A started process is not yet a service, and calls made before it owns the name could fail.
    // If it never does, process_ stays set and the destructor still ends the child.
    ready_ = eventually([&] { return name_has_owner(connection_, daemon_name); });
    if (!ready_) {
        ADD_FAILURE() << "dbusmock never took " << daemon_name;
    }
}

MockNotificationDaemon::~MockNotificationDaemon() {
    if (process_ != nullptr) {
        g_subprocess_send_signal(process_, SIGTERM);
        // Waits for the exit, so that the child does not live on into the next test.
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }
}

// Returns a reference that the caller must release, or null after it has failed the test. A null
// reply_type accepts a reply of any type. Floating arguments are consumed by the call, so callers
// do not release them.
GVariant* MockNotificationDaemon::call_mock(const char* method, GVariant* arguments,
                                            const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, daemon_name, daemon_path, "org.freedesktop.DBus.Mock", method, arguments,
        reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "dbusmock " << method << ": " << error->message;
        g_clear_error(&error);
    }
    return reply;
}

std::vector<std::string> MockNotificationDaemon::method_calls() {
    std::vector<std::string> names;
    GVariant* reply = call_mock("GetCalls", nullptr, "(a(tsav))");
    if (reply == nullptr) {
        return names;
    }
    // A D-Bus reply is a tuple, so the list is its first child.
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
        const gchar* method = nullptr;
        // Each entry holds a timestamp, the method name and the arguments; a null pointer skips a
        // field. The name is borrowed from the reply's data and therefore copied before calls is
        // released.
        g_variant_get_child(calls, i, "(t&s@av)", nullptr, &method, nullptr);
        names.emplace_back(method);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
    return names;
}

namespace {

// The arguments of each recorded call of a method, unboxed into a tuple.
std::vector<GVariant*> method_arguments(GVariant* reply) {
    std::vector<GVariant*> tuples;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
        GVariant* arguments = nullptr;
        g_variant_get_child(calls, i, "(t@av)", nullptr, &arguments);
        std::vector<GVariant*> unboxed;
        for (gsize j = 0; j < g_variant_n_children(arguments); ++j) {
            GVariant* boxed = g_variant_get_child_value(arguments, j);
            // The mock wraps each argument in a variant of its own. Unwrapping gives back the
            // shape of the real call: a list holding the boxed value 7 becomes the tuple (7), and
            // read_notify can take a Notify tuple as if it came off the bus.
            unboxed.push_back(g_variant_get_variant(boxed));
            g_variant_unref(boxed);
        }
        // A new tuple is floating, so it is sunk to give the caller a real reference, to be
        // released for each tuple. It holds references to its children, which is why the unboxed
        // ones can be dropped next.
        tuples.push_back(g_variant_ref_sink(g_variant_new_tuple(unboxed.data(), unboxed.size())));
        for (GVariant* v : unboxed) {
            g_variant_unref(v);
        }
        g_variant_unref(arguments);
    }
    g_variant_unref(calls);
    return tuples;
}

}  // namespace

std::vector<RecordedNotify> MockNotificationDaemon::notify_calls() {
    std::vector<RecordedNotify> notifies;
    // The mock filters by method, so these entries lack the name that GetCalls includes and have
    // only two fields.
    GVariant* reply = call_mock("GetMethodCalls", g_variant_new("(s)", "Notify"), "(a(tav))");
    if (reply == nullptr) {
        return notifies;
    }
    for (GVariant* arguments : method_arguments(reply)) {
        notifies.push_back(read_notify(arguments));
        g_variant_unref(arguments);
    }
    g_variant_unref(reply);
    return notifies;
}

std::vector<std::uint32_t> MockNotificationDaemon::close_calls() {
    std::vector<std::uint32_t> ids;
    GVariant* reply =
        call_mock("GetMethodCalls", g_variant_new("(s)", "CloseNotification"), "(a(tav))");
    // An empty list may thus mean a failed call as well as no calls; in the first case call_mock
    // has already failed the test.
    if (reply == nullptr) {
        return ids;
    }
    for (GVariant* arguments : method_arguments(reply)) {
        // The template declares the argument as a signed integer.
        GVariant* id = g_variant_get_child_value(arguments, 0);
        // The cast keeps the bits, so an id above 2147483647 survives the signed type: -1 is read
        // as 4294967295. A value of another type adds no id.
        if (g_variant_is_of_type(id, G_VARIANT_TYPE_INT32)) {
            ids.push_back(static_cast<std::uint32_t>(g_variant_get_int32(id)));
        } else if (g_variant_is_of_type(id, G_VARIANT_TYPE_UINT32)) {
            ids.push_back(g_variant_get_uint32(id));
        }
        g_variant_unref(id);
        g_variant_unref(arguments);
    }
    g_variant_unref(reply);
    return ids;
}

void MockNotificationDaemon::emit(const char* signal, const char* signature, GVariant* arguments) {
    // The signature tells the mock which types to send, so it must match the boxed arguments in
    // number and order. The "@av" takes over the floating array, and the reply is only checked for
    // failure.
    GVariant* reply = call_mock(
        "EmitSignal",
        g_variant_new("(sss@av)", "org.freedesktop.Notifications", signal, signature, arguments),
        nullptr);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
}

void MockNotificationDaemon::emit_action_invoked(std::uint32_t server_id,
                                                 const std::string& action) {
    GVariantBuilder arguments;
    // EmitSignal wants each argument boxed. For id 5 and action "default" the array holds an
    // unsigned 5 and the string, which agrees with the signature "us".
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&arguments, "v", g_variant_new_uint32(server_id));
    g_variant_builder_add(&arguments, "v", g_variant_new_string(action.c_str()));
    emit("ActionInvoked", "us", g_variant_builder_end(&arguments));
}

void MockNotificationDaemon::emit_notification_closed(std::uint32_t server_id,
                                                      std::uint32_t reason) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&arguments, "v", g_variant_new_uint32(server_id));
    g_variant_builder_add(&arguments, "v", g_variant_new_uint32(reason));
    // Both values are unsigned, hence "uu". Ending the builder yields the floating array that emit
    // consumes; the reason is passed on as given.
    emit("NotificationClosed", "uu", g_variant_builder_end(&arguments));
}

}  // namespace vesk_platform_test

/*
 * Plays the desktop notification service on a bus connection of its own and records what clients
 * ask of it. Calls arrive on the loop thread through on_method_call and end in handle, which logs
 * each one and then, as the options say, answers it or keeps its invocation for later. The test
 * thread reads copies of the logs under the same mutex, and sends late answers and clicks by
 * running them on the loop thread. A call that is kept stays pending for its client until
 * answer_held_notify or the destructor answers it.
 */
#include "tests/platform/fake_notification_server.hpp"

#include <gtest/gtest.h>

namespace vesk_platform_test {
namespace {

// GDBus checks incoming calls against this description before it passes them on, so handle can
// unpack parameters without testing their types. A method added to handle must be declared here
// too.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& address, Options options)
    : options_(std::move(options)), loop_(std::make_unique<vesk_platform::LoopThread>()) {
    // Everything on the server's own thread, whose context serves the calls.
    loop_->run([&] {
        connection_ = connect_to(address);
        // Leaves ready_ false, which is how the test learns that the server is not usable.
        if (connection_ == nullptr) {
            return;
        }
        // Parsed once and kept for the life of the process, so that later servers share it.
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so that a client which sees the
        // name owned finds its methods in place.
        registration_ =
            g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        // DBUS_NAME_FLAG_DO_NOT_QUEUE, with ALLOW_REPLACEMENT and REPLACE_EXISTING.
        guint32 flags = 4u | (options_.replaceable ? 1u : 0u) | (options_.take_over ? 2u : 0u);
        GError* error = nullptr;
        // With both options off the flags are 4: a name that has an owner is refused at once
        // instead of queued for. With take_over they are 6, which succeeds only if the present
        // owner allowed replacement, as a server with replaceable does.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", flags),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << "RequestName: " << error->message;
            g_clear_error(&error);
            return;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        ready_ = answer == 1;  // the primary owner
        if (!ready_) {
            ADD_FAILURE() << "the fake server could not take org.freedesktop.Notifications";
        }
    });
}

FakeNotificationServer::~FakeNotificationServer() {
    // Runs on the thread that also runs handle, so the lists of held calls cannot change during
    // the loops. Each kept invocation has to be answered once, because answering is what releases
    // it; the error also frees a client that is still waiting.
    loop_->run([&] {
        for (GDBusMethodInvocation* invocation : held_notify_) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", "stopped");
        }
        for (GDBusMethodInvocation* invocation : held_forever_) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", "stopped");
        }
        if (connection_ != nullptr) {
            g_dbus_connection_unregister_object(connection_, registration_);
            // The error replies are only queued so far, and closing a connection does not flush
            // it, so they are written out first.
            g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        }
    });
    // The loop thread is given up before the connection it worked with is released.
    loop_.reset();
    if (connection_ != nullptr) {
        g_object_unref(connection_);
    }
}

std::vector<std::string> FakeNotificationServer::method_calls() {
    // The loop thread may be appending at this moment, so the caller gets a copy made under the
    // lock.
    std::lock_guard lock(lock_);
    return method_calls_;
}

std::vector<RecordedNotify> FakeNotificationServer::notify_calls() {
    std::lock_guard lock(lock_);
    return notify_calls_;
}

std::vector<std::uint32_t> FakeNotificationServer::close_calls() {
    std::lock_guard lock(lock_);
    return close_calls_;
}

std::size_t FakeNotificationServer::held_notify_count() {
    // Counts only the Notify calls that can still be answered, not those in held_forever_. A test
    // can wait on this before answer_held_notify, which fails the test when nothing is held.
    std::lock_guard lock(lock_);
    return held_notify_.size();
}

void FakeNotificationServer::answer_held_notify(std::uint32_t server_id) {
    // Held calls are answered in order of arrival. The id is the test's choice and next_id_ does
    // not move, so it should not clash with the automatic ids, which count up from 1.
    loop_->run([&] {
        GDBusMethodInvocation* invocation = nullptr;
        {
            std::lock_guard lock(lock_);
            if (held_notify_.empty()) {
                ADD_FAILURE() << "no Notify call is held";
                return;
            }
            invocation = held_notify_.front();
            held_notify_.pop_front();
        }
        // Sent after the lock is released; the reply consumes the invocation, which is why it was
        // taken off the queue first.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server_id));
    });
}

void FakeNotificationServer::emit_action_invoked(std::uint32_t server_id,
                                                 const std::string& action) {
    loop_->run([&] {
        // The null destination makes this a broadcast to whoever subscribed. The id is not
        // compared with those handed out, so a test can also report a click on an unknown
        // notification.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", server_id, action.c_str()), nullptr);
    });
}

void FakeNotificationServer::on_method_call(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar* method, GVariant* parameters,
                                            GDBusMethodInvocation* invocation, gpointer data) {
    // The data pointer is the this that the constructor passed at registration.
    static_cast<FakeNotificationServer*>(data)->handle(method, parameters, invocation);
}

void FakeNotificationServer::handle(const std::string& method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation) {
    // A unique_lock, because the branches that answer drop it before they call into GDBus, while
    // those that hold a call return with it and let the destructor unlock.
    std::unique_lock lock(lock_);
    method_calls_.push_back(method);
    if (method == "GetCapabilities") {
        if (options_.hold_capabilities) {
            held_forever_.push_back(invocation);
            return;
        }
        GVariantBuilder capabilities;
        g_variant_builder_init(&capabilities, G_VARIANT_TYPE_STRING_ARRAY);
        for (const std::string& capability : options_.capabilities) {
            g_variant_builder_add(&capabilities, "s", capability.c_str());
        }
        lock.unlock();
        // The "as" format consumes the builder, so it needs no clearing.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &capabilities));
    } else if (method == "Notify") {
        notify_calls_.push_back(read_notify(parameters));
        // Compares with a running total and not with the queue's length, which shrinks with each
        // answer. With held_notifies at 1 the first Notify is held and the second gets id 1 at
        // once, even if the first has been answered by then.
        if (notifies_held_so_far_ < options_.held_notifies) {
            ++notifies_held_so_far_;
            held_notify_.push_back(invocation);
            return;
        }
        // A fresh id each time, even when the call names a notification to replace.
        std::uint32_t id = next_id_++;
        lock.unlock();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (method == "CloseNotification") {
        std::uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        close_calls_.push_back(id);
        lock.unlock();
        // The method returns nothing, hence the null value. The reply goes out before the signal,
        // and both are sent for an id that was never shown as well.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Closed by a call: reason 3.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 3u), nullptr);
    } else if (method == "GetServerInformation") {
        if (options_.hold_server_information) {
            held_forever_.push_back(invocation);
            return;
        }
        lock.unlock();
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "fake", "vesk tests", "1.0", "1.2"));
    }
}

}  // namespace vesk_platform_test

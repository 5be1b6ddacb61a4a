/*
 * Plays the watcher and the panel for a tray item over D-Bus. A thread of its own runs serve(),
 * which connects, exports the object, takes the name and then answers registrations until the
 * destructor quits its loop. The first registered item is handed to the test's thread through
 * item_, guarded by mutex_ and announced by changed_. The test then passes that item to the query
 * and action methods, which make blocking calls over the same connection. Starting and stopping
 * are handshakes: the constructor waits for ready_ or failed_, and the destructor joins the
 * thread.
 */
#include "tests/host/desktop/status_notifier_watcher.hpp"

#include <gtest/gtest.h>

namespace client_lib::testing {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// GDBus checks incoming calls against this description, so method_call and get_property are
// reached only for the members declared here, with matching argument types.
constexpr const char* introspection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Bounds each blocking call, so an item that does not answer costs ten seconds instead of hanging
// the test.
constexpr int call_timeout_ms = 10000;

// Collects "label" → id over a dbusmenu layout (ia{sv}av), depth first.
void collect(GVariant* layout, std::map<std::string, int>& out) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // The @ formats hand out the property and child containers whole, as new references, which are
    // released at the end.
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    const gchar* label = nullptr;
    // &s borrows the text from properties; emplace copies it into the map before properties is
    // released. An entry without a label adds nothing, but its children are still visited.
    if (g_variant_lookup(properties, "label", "&s", &label)) {
        // emplace keeps the first id when a label occurs twice. A root 0 with children 1 "Open"
        // and 2 "Quit" gives {"Open": 1, "Quit": 2}.
        out.emplace(label, id);
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
        collect(child, out);
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher() {
    // Started in the body because mutex_ and changed_ are declared after thread_: serve() uses
    // them, so they must already be constructed.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // The predicate also covers a thread that finished before the wait began. failed_ ends the
    // wait early when the name is refused.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ready_ || failed_; });
    if (!ready_) {
        ADD_FAILURE() << "the watcher could not own its name";
    }
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    bool serving = false;
    {
        std::lock_guard lock(mutex_);
        // Without ready_ no loop is run and serve() returns by itself, so there is nothing to
        // quit.
        serving = ready_;
    }
    if (serving) {
        // loop_ can be read without the lock, since serve() sets it before it publishes ready_
        // under the mutex.
        GMainLoop* loop = loop_;
        // The context is not this thread's default, so the quit is queued as a source on it. It
        // therefore takes effect even if ready_ is set but g_main_loop_run has not started yet; a
        // direct g_main_loop_quit at that moment would be lost.
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
    }
    if (thread_.joinable()) {
        // The thread releases the connection, loop and context itself, so all are gone once join
        // returns.
        thread_.join();
    }
}

void StatusNotifierWatcher::serve() {
    context_ = g_main_context_new();
    // GDBus delivers an object's calls on the context that was the thread default at registration,
    // so this must come before the object is registered.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
        // A private connection rather than the process-wide shared one, so serve() can close it
        // without cutting off other users of the bus in this process.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    bool owned = false;
    if (connection_ != nullptr) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable{
            &StatusNotifierWatcher::method_call, &StatusNotifierWatcher::get_property, nullptr, {}};
        // The object is exported before the name is requested, so whoever sees the name appear can
        // already call it. The registration holds its own reference to the interface, which is why
        // node can be released next.
        registration_ = g_dbus_connection_register_object(
            connection_, watcher_path, node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", watcher_name, 4u /* DO_NOT_QUEUE */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
        if (reply != nullptr) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // With DO_NOT_QUEUE a name that another connection holds gives 3 instead of a place in
            // the queue, so owned stays false and the constructor reports a failure.
            owned = result == 1;  // primary owner
            g_variant_unref(reply);
        }
    }
    g_clear_error(&error);
    loop_ = g_main_loop_new(context_, FALSE);
    {
        std::lock_guard lock(mutex_);
        ready_ = owned;
        failed_ = !owned;
        changed_.notify_all();
    }
    if (owned) {
        g_main_loop_run(loop_);
    }
    // Reached both after the loop has quit and when the name was never obtained, so each resource
    // is checked before it is released.
    if (connection_ != nullptr) {
        if (registration_ != 0) {
            g_dbus_connection_unregister_object(connection_, registration_);
        }
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

// Runs on the serving thread, while the test's thread may be waiting in wait_for_item.
void StatusNotifierWatcher::method_call(GDBusConnection* connection, const gchar* sender,
                                        const gchar*, const gchar*, const gchar* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // The item names its object path (or its bus name, with the
        // protocol's default path).
        Item item;
        // For sender ":1.42", the argument "/a/item" gives ":1.42" and "/a/item"; the argument
        // "org.x.Item" gives "org.x.Item" and "/StatusNotifierItem". Both strings are copied
        // before the reply, which gives up the invocation that owns them.
        item.bus_name = service[0] == '/' ? sender : service;
        item.path = service[0] == '/' ? service : "/StatusNotifierItem";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(
            connection, nullptr, watcher_path, watcher_name, "StatusNotifierItemRegistered",
            g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
        std::lock_guard lock(self->mutex_);
        // Later registrations are answered and signalled too, but the first one stays the item
        // under test.
        if (!self->item_) {
            self->item_ = item;
        }
        self->changed_.notify_all();
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierWatcher::get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* property, GError**,
                                              gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
        // Reported as true even though no host registers, so that an item finds a panel present.
        return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) {
        return g_variant_new_int32(0);
    }
    // Only RegisteredStatusNotifierItems is left by now. The builder is given its type up front,
    // so with no item the result is still a valid empty array.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    if (self->item_) {
        g_variant_builder_add(&items, "s", (self->item_->bus_name + self->item_->path).c_str());
    }
    return g_variant_builder_end(&items);
}

std::optional<StatusNotifierWatcher::Item> StatusNotifierWatcher::wait_for_item(
    std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // Returns at once if an item registered before the call; on timeout the returned optional is
    // empty.
    changed_.wait_for(lock, bound, [&] { return item_.has_value(); });
    return item_;
}

// Blocks the calling thread, so the item must be served by another one. A failed call and a value
// of another type both give an empty string.
std::string StatusNotifierWatcher::property(const Item& item, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) {
        return {};
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::map<std::string, int> StatusNotifierWatcher::menu(const Item& item) {
    std::map<std::string, int> entries;
    const std::string path = property(item, "Menu");
    if (path.empty()) {
        return entries;
    }
    GError* error = nullptr;
    const gchar* none[] = {nullptr};
    // Asks for the layout from the root (0) at unlimited depth (-1); the empty name list requests
    // all properties.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) {
        return entries;
    }
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    collect(layout, entries);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// True means that the item answered the event, not that its effect is already visible; callers
// poll for that.
bool StatusNotifierWatcher::click(const Item& item, int id) {
    const std::string path = property(item, "Menu");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Sent to the item's own object rather than to its menu, with 0, 0 as the screen position. As with
// click, true only means that it was answered.
bool StatusNotifierWatcher::secondary_activate(const Item& item) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
        "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE,
        call_timeout_ms, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace client_lib::testing

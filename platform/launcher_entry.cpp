#include "platform/launcher_entry.hpp"

#include <cstring>

namespace vesk_platform {
namespace {

constexpr const char* introspection = R"(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <signal name="Update">
      <arg type="s" name="app_uri"/>
      <arg type="a{sv}" name="properties"/>
    </signal>
  </interface>
</node>)";

GDBusInterfaceInfo* interface_info() {
    // Parsed once and kept for the life of the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return node != nullptr ? node->interfaces[0] : nullptr;
}

}  // namespace

void LauncherEntry::export_on(GDBusConnection* connection) {
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    GDBusInterfaceInfo* info = interface_info();
    if (info == nullptr) {
        return;
    }
    registration_ = g_dbus_connection_register_object(connection, launcher_entry_path, info,
                                                      &vtable, this, nullptr, nullptr);
}

void LauncherEntry::unexport(GDBusConnection* connection) {
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(connection, registration_);
        registration_ = 0;
    }
}

void LauncherEntry::show(GDBusConnection* connection, std::int64_t count) {
    GVariant* update;
    {
        std::lock_guard lock(lock_);
        count_ = count;
        if (announced_ == count) {
            return;
        }
        announced_ = count;
        update = state();
    }
    g_dbus_connection_emit_signal(connection, nullptr, launcher_entry_path,
                                  launcher_entry_interface, "Update", update, nullptr);
}

GVariant* LauncherEntry::state() {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count_));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count_ > 0));
    return g_variant_new("(sa{sv})", launcher_application_uri, &properties);
}

void LauncherEntry::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* method, GVariant*,
                                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* entry = static_cast<LauncherEntry*>(data);
    if (std::strcmp(method, "Query") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such method");
        return;
    }
    GVariant* reply;
    {
        std::lock_guard lock(entry->lock_);
        reply = entry->state();
    }
    g_dbus_method_invocation_return_value(invocation, reply);
}

}  // namespace vesk_platform

/*
 * Answers for one number, the color scheme, on the session bus. serve_fake_portal stores it,
 * registers the object and then claims the portal's name; from there GIO hands the method calls to
 * on_call through the main context of the registering thread. change_color_scheme replaces the
 * number and broadcasts it. The connection and the number are file-wide and have no lock, so calls
 * belong on that one thread, after a serve_fake_portal that returned true.
 */
#include "tests/shell/gtk/selftest/fake_portal.hpp"

#include <gio/gio.h>

namespace vesk_shell::selftest {
namespace {

constexpr const char* interface_xml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
std::uint32_t current = 0;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    // With &s the strings are borrowed from parameters: nothing is freed here, and neither pointer
    // may be kept after the call.
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (g_strcmp0(method, "ReadOne") == 0 &&
        g_strcmp0(name_space, "org.freedesktop.appearance") == 0 &&
        g_strcmp0(key, "color-scheme") == 0) {
        // A D-Bus reply is a tuple even for one value, hence (v) around the boxed number.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(v)", g_variant_new_uint32(current)));
        return;
    }
    // Another namespace or key still gets an answer, as a caller left without one would wait for
    // its timeout.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "no such setting");
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GError**, gpointer) {
    // The XML declares a single property, version, so the requested name needs no check.
    return g_variant_new_uint32(2);
}

}  // namespace

bool serve_fake_portal(std::uint32_t color_scheme) {
    current = color_scheme;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable table = {on_call, on_property, nullptr, {}};
    const guint registration =
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                          node->interfaces[0], &table, nullptr, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go whether or not registering succeeded.
    g_dbus_node_info_unref(node);
    if (registration == 0) {
        return false;
    }
    // The name comes last, so a client that sees it owned finds the object already there. Flag 4
    // asks the bus not to queue the request: if another process holds the name, the result is not
    // 1 and the caller gets false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) {
        return false;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // the primary owner
}

void change_color_scheme(std::uint32_t color_scheme) {
    // Stored before the signal goes out, so a ReadOne sent in response to it gets the new value.
    current = color_scheme;
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(color_scheme)),
                                  nullptr);
}

}  // namespace vesk_shell::selftest

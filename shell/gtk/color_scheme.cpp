/*
 * Copies the desktop's colour preference into GTK's dark-theme setting with asynchronous bus
 * calls, so the main loop never waits. The chain starts with the session bus; on_bus then
 * subscribes to changes and asks for the current value. Read replies and change signals both end
 * in apply. If the bus or the portal is missing, the chain stops and the setting stays as it was.
 */
#include "shell/gtk/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace vesk_shell::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

void apply(GVariant* value) {
    // 1 is dark, 0 (no preference) and 2 light. The value may come boxed once
    // or twice (Read boxes it twice).
    GVariant* inner = g_variant_ref(value);
    // Takes the inner value before releasing its box, so exactly one reference is held after each
    // pass. on_read has already removed one box, so a reply from Read needs one pass here and one
    // from ReadOne needs none.
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    // A value of another type is ignored, because g_variant_get_uint32 may only be called on a
    // uint32.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const gboolean dark = g_variant_get_uint32(inner) == 1 ? TRUE : FALSE;
        GtkSettings* settings = gtk_settings_get_default();
        if (settings != nullptr) {
            g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
        }
    }
    g_variant_unref(inner);
}

// Declared early because on_read and read refer to each other.
void read(GDBusConnection* bus, const char* method);

// ReadOne first; portals older than version 2 only know Read.
void on_read(GObject* source, GAsyncResult* result, gpointer first_attempt) {
    auto* bus = G_DBUS_CONNECTION(source);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
    if (reply == nullptr) {
        const bool unknown_method =
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        g_error_free(error);
        // first_attempt serves only as a flag: non-null for ReadOne, null for Read. The fallback
        // therefore runs once at most, and only when the method is unknown, not after a timeout.
        if (first_attempt != nullptr && unknown_method) {
            read(bus, "Read");
        }
        return;  // no portal: GTK's theme decides
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply(value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void read(GDBusConnection* bus, const char* method) {
    const bool first = g_strcmp0(method, "ReadOne") == 0;
    // Given the reply type "(v)", GDBus turns a reply of another shape into an error, so on_read
    // can unpack without checking. The call gives up after 2000 milliseconds.
    g_dbus_connection_call(bus, portal_name, portal_path, settings_interface, method,
                           g_variant_new("(ss)", appearance_namespace, color_scheme_key),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read,
                           first ? bus : nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the strings from parameters, so they must not be kept or freed; "v" yields a
    // new reference, which is released below.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (g_strcmp0(name_space, appearance_namespace) == 0 && g_strcmp0(key, color_scheme_key) == 0) {
        apply(value);
    }
    g_variant_unref(value);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) {
        return;
    }
    // Subscribed before the first read, so a change made between the two is not missed. The
    // namespace is matched on the signal's first argument, which keeps other settings from waking
    // the process.
    g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged",
                                       portal_path, appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_setting_changed, nullptr, nullptr);
    read(bus, "ReadOne");
    // The connection stays for the process's life, with the subscription.
}

}  // namespace

// Returns at once; on_bus runs later, when the main loop does.
void follow_desktop_color_scheme() {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace vesk_shell::gtk

/*
 * Makes a top-level window from its configuration, gives it an icon if the pixels fit the stated
 * size, and puts the web view inside; the window is returned without being shown.
 */
#include "shell/gtk/window_factory.hpp"

#include <cstddef>

namespace vesk_shell::gtk {
namespace {

void set_icon(GtkWindow* window, const Image& icon) {
    const std::size_t size = std::size_t{icon.width} * icon.height * 4;
    if (icon.width == 0 || icon.rgba.size() != size) {
        return;
    }
    // Nothing here copies the pixels, and the window keeps the pixbuf, so `icon.rgba` must stay
    // alive and unchanged for as long as the icon is in use.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace

GtkWindow* make_window(const WindowConfig& config, const Image& icon, WebKitWebView* view) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
    set_icon(window, icon);
    // The window takes over the view's floating reference, so destroying the window releases the
    // view too.
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    return window;
}

}  // namespace vesk_shell::gtk

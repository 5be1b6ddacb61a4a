/*
 * Builds a button press and a release at one point of a widget and hands them straight to GTK,
 * without moving the real pointer.
 */
#include "tests/shell/gtk/selftest/clicks.hpp"

#include <initializer_list>

namespace vesk_shell::selftest {

void click(GtkWidget* view, double x, double y, guint button, guint modifiers) {
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    const guint held = button == 1 ? GDK_BUTTON1_MASK : button == 2 ? GDK_BUTTON2_MASK : 0;
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // Freeing the event also drops a reference to its window, so it needs one of its own.
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = button;
        // The state tells what was held before the event, so the button's mask belongs to the
        // release alone.
        event->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? held : 0);
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

}  // namespace vesk_shell::selftest

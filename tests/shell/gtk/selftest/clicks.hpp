#pragma once

// Mouse clicks on the web view, made as GDK events: WebKit sees a user's
// click (a user gesture) with the button and the modifier keys given.

#include <gtk/gtk.h>

namespace vesk_shell::selftest {

void click(GtkWidget* view, double x, double y, guint button, guint modifiers);

}  // namespace vesk_shell::selftest

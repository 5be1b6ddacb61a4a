#pragma once

// prefers-color-scheme follows the desktop: the desktop's preference comes
// from the settings portal (org.freedesktop.appearance color-scheme: 1 dark,
// 2 light, 0 none) and is handed to GTK as its dark-theme preference, which
// WebKit reports to the page. Without a portal GTK's own theme decides.

namespace vesk_shell::gtk {

// Main thread, once, before the windows exist. Asks the portal without
// waiting and follows its later changes.
void follow_desktop_color_scheme();

}  // namespace vesk_shell::gtk

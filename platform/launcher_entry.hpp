#pragma once

// The program's launcher entry on the session bus: the badge count that docks
// and task bars show on the program's icon. The Update signal announces each
// change; Query answers the current state to a dock started later.

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace vesk_platform {

inline constexpr const char* launcher_entry_interface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* launcher_entry_path = "/org/vesk/messenger/launcher";
inline constexpr const char* launcher_application_uri = "application://org.vesk.messenger.desktop";

class LauncherEntry {
  public:
    // Serves Query on the connection, in the calling thread's default context.
    void export_on(GDBusConnection* connection);
    void unexport(GDBusConnection* connection);

    // Shows the count (not negative) and announces it: a count of 0 hides the
    // badge. The count already announced last is not announced again: a dock
    // holds it, and one started later asks with Query. Any thread.
    void show(GDBusConnection* connection, std::int64_t count);

  private:
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, GDBusMethodInvocation*, gpointer);
    // ("application://...", {"count": <x>, "count-visible": <b>}), floating.
    GVariant* state();

    std::mutex lock_;
    std::int64_t count_ = 0;
    // The count of the last Update sent on this connection.
    std::optional<std::int64_t> announced_;
    guint registration_ = 0;
};

}  // namespace vesk_platform

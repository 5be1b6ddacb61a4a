#pragma once

// Watches the launcher badge from a second connection, as a dock would: the
// Update signals of com.canonical.Unity.LauncherEntry, and its Query method.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/loop_thread.hpp"

namespace vesk_platform_test {

struct LauncherState {
    std::string app_uri;
    // The type of the "count" value and the value; "count-visible".
    std::string count_type;
    std::int64_t count = 0;
    bool count_visible = false;
    friend bool operator==(const LauncherState&, const LauncherState&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const LauncherState& state) {
    return out << state.app_uri << " count " << state.count << " (" << state.count_type
               << ") visible " << state.count_visible;
}

LauncherState launcher_state(std::int64_t count, bool visible);

class LauncherObserver {
  public:
    // Subscribes to Update and makes one round trip, so that the bus applies
    // the subscription before anyone emits.
    explicit LauncherObserver(const std::string& address);
    ~LauncherObserver();
    LauncherObserver(const LauncherObserver&) = delete;
    LauncherObserver& operator=(const LauncherObserver&) = delete;

    std::vector<LauncherState> updates();
    // The unique name that sent the last update.
    std::string last_sender();
    // Query on the launcher entry of the sender of the last update.
    LauncherState query();
    // One round trip through the bus.
    void sync();

  private:
    static void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer);

    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    std::mutex lock_;
    std::vector<LauncherState> updates_;
    std::string last_sender_;
    std::unique_ptr<vesk_platform::LoopThread> loop_;
};

}  // namespace vesk_platform_test

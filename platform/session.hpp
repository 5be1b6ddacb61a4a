#pragma once

// The layer's connection to the session bus and what hangs on it: the thread
// whose main context receives the notification server's signals and replies,
// the map of shown notifications, the launcher entry and the server's
// capabilities. When another server takes the notification service's name
// (a restart), the map is forgotten and the capabilities are read again. One
// per process, connected on first use.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/launcher_entry.hpp"
#include "platform/loop_thread.hpp"
#include "platform/notification_map.hpp"

namespace vesk_platform {

inline constexpr const char* notifications_name = "org.freedesktop.Notifications";
inline constexpr const char* notifications_path = "/org/freedesktop/Notifications";
inline constexpr const char* notifications_interface = "org.freedesktop.Notifications";

class Session {
  public:
    // The process's session, connecting when there is none; null when the
    // session bus cannot be reached.
    static std::shared_ptr<Session> get();
    // The process's session if it is connected; never connects.
    static std::shared_ptr<Session> existing();
    // Closes the process's session: its subscriptions, its thread, its map.
    // The next get() connects afresh.
    static void close();

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    GDBusConnection* connection() const noexcept { return connection_; }
    LoopThread& loop() noexcept { return *loop_; }
    NotificationMap& notifications() noexcept { return notifications_; }
    LauncherEntry& launcher() noexcept { return launcher_; }

    // Whether notification bodies go out markup-escaped: the server said it
    // interprets markup in bodies, or its capabilities could not be read.
    // Loop thread only.
    bool escapes_body() const noexcept { return escapes_body_; }

    // Runs the job once the server's capabilities are settled: read, or given
    // up after a short wait. The loop thread goes on serving meanwhile. Loop
    // thread only.
    void after_capabilities(std::function<void()> job);

    // Asks the server to close one of its notifications, without waiting for
    // an answer. Any thread.
    void close_notification(std::uint32_t server_id);

    // The answer to the permission that the owner of the notification service's
    // name gave, kept until the name changes owner; none when not known. The
    // number tells keep_permission which owner the answer it brings is from.
    // Any thread.
    std::optional<std::int32_t> known_permission(std::uint64_t& owner_number);
    void keep_permission(std::uint64_t owner_number, std::int32_t permission);

  private:
    explicit Session(GDBusConnection* connection);
    // On the loop thread, so that signals and Query are served there.
    void set_up();
    void tear_down();
    // Asks the server for its capabilities without waiting for the answer;
    // until it comes, they are unknown.
    void read_capabilities();
    static void on_capabilities(GObject*, GAsyncResult*, gpointer);
    void capabilities_settled(GVariant* reply);

    static void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant*, gpointer);
    static void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant*, gpointer);
    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant*, gpointer);

    GDBusConnection* connection_;
    NotificationMap notifications_;
    LauncherEntry launcher_;
    bool escapes_body_ = true;
    bool capabilities_settled_ = false;
    // Counts the reads of the capabilities: only the last one's answer counts.
    std::uint64_t capabilities_read_ = 0;
    std::vector<std::function<void()>> waiting_for_capabilities_;
    std::mutex permission_lock_;
    // Counts the changes of the service name's owner.
    std::uint64_t owner_number_ = 0;
    std::optional<std::int32_t> permission_;
    guint action_subscription_ = 0;
    guint closed_subscription_ = 0;
    guint owner_subscription_ = 0;
    std::unique_ptr<LoopThread> loop_;
};

}  // namespace vesk_platform

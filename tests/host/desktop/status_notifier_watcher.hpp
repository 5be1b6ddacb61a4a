#pragma once

// A StatusNotifierWatcher for tests: it owns "org.kde.StatusNotifierWatcher"
// on the session bus (its own connection, served on a thread of its own),
// takes the registration of items, and reads and drives a registered item the
// way a panel does: its properties, its dbusmenu layout, menu clicks and the
// secondary activation.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace client_lib::testing {

class StatusNotifierWatcher {
  public:
    struct Item {
        std::string bus_name;
        std::string path;
    };

    // Returns once the name is owned.
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // The first item that registered; none when none did within the bound.
    std::optional<Item> wait_for_item(std::chrono::milliseconds bound = std::chrono::seconds(20));

    // A string or object-path property of the item ("Id", "Title", "IconName",
    // "IconThemePath", "Menu", "Status"); empty when it has none.
    std::string property(const Item& item, const char* name);

    // The item's menu entries: label to dbusmenu id.
    std::map<std::string, int> menu(const Item& item);
    // A click on a menu entry, as the panel reports it.
    bool click(const Item& item, int id);
    // A middle click on the icon.
    bool secondary_activate(const Item& item);

  private:
    void serve();
    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool failed_ = false;
    std::optional<Item> item_;
};

}  // namespace client_lib::testing

#pragma once

// A small notification server in the test process, on a connection and a
// thread of its own: for what dbusmock cannot do (answers held back, servers
// that interpret markup).

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loop_thread.hpp"
#include "tests/platform/session_bus.hpp"

namespace vesk_platform_test {

class FakeNotificationServer {
  public:
    static constexpr std::size_t every_notify = static_cast<std::size_t>(-1);

    struct Options {
        std::vector<std::string> capabilities{"body", "actions"};
        // The first this many Notify calls wait for answer_held_notify; the
        // later ones are answered at once.
        std::size_t held_notifies = 0;
        // GetServerInformation is never answered.
        bool hold_server_information = false;
        // GetCapabilities is never answered.
        bool hold_capabilities = false;
        // Another server may take the name over; this one takes it over.
        bool replaceable = false;
        bool take_over = false;
    };

    // Connects to the bus at the address and takes org.freedesktop.Notifications.
    FakeNotificationServer(const std::string& address, Options options);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool ready() const { return ready_; }

    std::vector<std::string> method_calls();
    std::vector<RecordedNotify> notify_calls();
    std::vector<std::uint32_t> close_calls();
    std::size_t held_notify_count();

    // Answers the oldest held Notify call with this server id.
    void answer_held_notify(std::uint32_t server_id);

    // A click on a notification, as the server reports it.
    void emit_action_invoked(std::uint32_t server_id, const std::string& action);

  private:
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, GDBusMethodInvocation*, gpointer);
    void handle(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);

    Options options_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    bool ready_ = false;
    std::mutex lock_;
    std::vector<std::string> method_calls_;
    std::vector<RecordedNotify> notify_calls_;
    std::vector<std::uint32_t> close_calls_;
    std::deque<GDBusMethodInvocation*> held_notify_;
    // Calls that are never answered, failed when the server stops.
    std::vector<GDBusMethodInvocation*> held_forever_;
    std::uint32_t next_id_ = 1;
    std::size_t notifies_held_so_far_ = 0;
    std::unique_ptr<vesk_platform::LoopThread> loop_;
};

}  // namespace vesk_platform_test

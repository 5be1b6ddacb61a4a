#pragma once

// python3-dbusmock's notification daemon on the test's bus, as a child
// process, driven and inspected through its org.freedesktop.DBus.Mock
// interface.

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/session_bus.hpp"

namespace vesk_platform_test {

class MockNotificationDaemon {
  public:
    // Starts the daemon with these capabilities and waits until it owns
    // org.freedesktop.Notifications on the bus of the connection.
    explicit MockNotificationDaemon(GDBusConnection* connection,
                                    const std::string& capabilities = "body actions");
    ~MockNotificationDaemon();
    MockNotificationDaemon(const MockNotificationDaemon&) = delete;
    MockNotificationDaemon& operator=(const MockNotificationDaemon&) = delete;

    bool ready() const { return ready_; }

    // The names of every method called on the daemon, in order.
    std::vector<std::string> method_calls();
    std::vector<RecordedNotify> notify_calls();
    std::vector<std::uint32_t> close_calls();

    void emit_action_invoked(std::uint32_t server_id, const std::string& action);
    void emit_notification_closed(std::uint32_t server_id, std::uint32_t reason);

  private:
    GVariant* call_mock(const char* method, GVariant* arguments, const char* reply_type);
    void emit(const char* signal, const char* signature, GVariant* arguments);

    GDBusConnection* connection_;
    GSubprocess* process_ = nullptr;
    bool ready_ = false;
};

}  // namespace vesk_platform_test

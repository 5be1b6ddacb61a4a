#pragma once

// The fixture of the platform layer's tests: a private session bus, private
// XDG data directories with the program's desktop entry installed, a clean
// fake core, and the layer shut down after each test.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/platform/fake_core.hpp"
#include "tests/platform/fake_notification_server.hpp"
#include "tests/platform/mock_notification_daemon.hpp"
#include "tests/platform/session_bus.hpp"

namespace vesk_platform_test {

// A payload as the core writes it.
std::string payload(const std::string& id, const std::string& group = "conversation-1",
                    const std::string& title = "Alice", const std::string& body = "Hello",
                    std::uint64_t generation = 1);

// The six functions, called off the main thread where they must be.
std::int32_t submit(std::string_view payload);
std::int32_t withdraw(std::string_view id);
std::int32_t permission();

class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& bus_address() const { return bus_->address(); }
    // The test's own connection to the bus.
    GDBusConnection* observer() const { return observer_; }
    const std::string& data_home() const { return data_home_; }
    // A fresh directory under the test's temporary directory.
    std::string make_directory(const std::string& name);

    void remove_desktop_entry();

    MockNotificationDaemon& start_mock_daemon(const std::string& capabilities = "body actions");
    FakeNotificationServer& start_fake_server(FakeNotificationServer::Options options = {});
    // The fake server leaves the bus.
    void stop_fake_server();

    FakeCore& core() { return fake_core(); }

  private:
    std::string root_;
    std::string data_home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
    std::unique_ptr<PrivateBus> bus_;
    GDBusConnection* observer_ = nullptr;
    std::unique_ptr<MockNotificationDaemon> mock_daemon_;
    std::unique_ptr<FakeNotificationServer> fake_server_;

  protected:
    // Sets an environment variable until the end of the test.
    void set_environment(const std::string& name, const std::optional<std::string>& value);
};

}  // namespace vesk_platform_test

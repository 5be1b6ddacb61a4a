// The native bridge through the dispatcher: one build under concurrent first
// commands, failed builds that leave no trace, a poisoned state, and a
// notification click that was waiting when the bridge was built.
#include "host/native/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/notifications/notification_activation.hpp"
#include "host/native/runner.hpp"
#include "platform/boundary.h"
#include "tests/host/support/host_app.hpp"
#include "tests/support/fake_platform.hpp"

namespace client_lib::native {
namespace {

using testing::HostApp;

TEST(NativeBridge, EightConcurrentFirstCommandsShareOneBuild) {
    HostApp host;
    host.set_up_identity();
    const char* commands[][2] = {
        {"native_reception_wake", R"({"expectedGeneration":1})"},
        {"native_cancel", R"({"requestId":"x"})"},
        {"native_visible_peer", R"({"peer":null,"expectedGeneration":1})"},
        {"native_reception_wake", R"({"expectedGeneration":1})"},
        {"native_notification_permission_action", R"({"settings":false})"},
        {"native_cancel", R"({"requestId":"y"})"},
        {"native_visible_peer", R"({"expectedGeneration":1})"},
        {"native_reception_wake", R"({"expectedGeneration":1})"},
    };
    for (const auto& command : commands) {
        host.start_call(command[0], command[1]);
    }
    const std::vector<std::string> answers = host.wait_answers(8);
    ASSERT_EQ(answers.size(), 8u);
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer, "null");
    }
    // One build: one store open, one vault, one poll loop and one set of
    // listener registrations, all inside it.
    EXPECT_EQ(host.vault_builds.load(), 1);
    const SharedBridge first = existing_bridge(host.handle());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->poll.get(), nullptr);
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    EXPECT_EQ(existing_bridge(host.handle()), first);
    EXPECT_EQ(host.vault_builds.load(), 1);
}

TEST(NativeBridge, ADirectoryThatCannotBeCreatedFailsUntilTheCauseGoes) {
    HostApp host;
    // A file where the data home's directory should be.
    { std::ofstream(host.home.file("data")) << "in the way"; }
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"),
              "error: persistent storage failed");
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"r"})"),
              "error: persistent storage failed");
    EXPECT_EQ(host.vault_builds.load(), 0);
    EXPECT_EQ(existing_bridge(host.handle()), nullptr);

    std::filesystem::remove(host.home.file("data"));
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"),
              "error: identity not initialized");
    EXPECT_EQ(host.vault_builds.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(host.db_path()));
    EXPECT_NE(existing_bridge(host.handle()), nullptr);
}

TEST(NativeBridge, APoisonedStateFailsEveryBuild) {
    HostApp host;
    host.set_up_identity();
    EXPECT_THROW(
        {
            auto held = host.handle().state<NativeState>().slot().lock();
            throw std::runtime_error("a holder failed");
        },
        std::runtime_error);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"),
                  "error: persistent storage failed");
    }
    EXPECT_EQ(host.vault_builds.load(), 0);
    // Window activity and shutdown skip their work.
    host.window_event(vesk_shell::Focused{true});
    host.on_main([&] { shutdown(host.handle()); });
}

TEST(NativeBridge, AClickWaitingAtBuildTimeOpensTheWindowWithoutDeadlock) {
    HostApp host;
    host.set_up_identity();
    auto window = host.main_window();
    window->mirror_visible(false);
    window->mirror_active(false);
    // A click before any bridge exists.
    namespace activation = vesk_client_core::notification_activation;
    ASSERT_TRUE(activation::activations().queue("clicked-notification-1"));

    // While the build holds the state, the main thread goes to wait for it in
    // window activity: a listener that waited for the main thread would now
    // never return, and the command would never be answered.
    const auto app = host.handle();
    host.during_build = [&host, app] {
        auto entered = std::make_shared<std::promise<void>>();
        auto main_entered = entered->get_future();
        ASSERT_TRUE(host.backend->post([entered, app] {
            entered->set_value();
            window_activity(app, false);
        }));
        main_entered.wait();
    };
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");

    ASSERT_TRUE(host.backend->wait_for("vesk-notification-activation", 1));
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->active());
    const auto emitted = host.backend->emitted("vesk-notification-activation");
    EXPECT_EQ(emitted[0].payload, "null");
}

// The permission-changed callback and the activation listener are
// process-wide registrations of the notification layer, made by the first
// build of the process (ctest runs every test in a process of its own).
TEST(NativeBridge, APermissionChangeAnnouncesTheStatusThenThePermission) {
    HostApp host;
    host.set_up_identity();
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    host.backend->clear_emitted();
    // As the platform layer reports it, on a thread of its own.
    std::thread platform([] { vesk_apple_notification_permission_changed(); });
    platform.join();
    ASSERT_TRUE(host.backend->wait_for("vesk-notification-permission", 1));
    ASSERT_TRUE(host.backend->wait_for("vesk-reception-event", 1));
    // The status first, then the permission (the poll loop's forwarder may
    // add events of its own anywhere, also before both).
    const auto emitted = host.backend->emitted();
    const auto permission =
        std::find_if(emitted.begin(), emitted.end(),
                     [](const auto& e) { return e.event == "vesk-notification-permission"; });
    ASSERT_NE(permission, emitted.end());
    EXPECT_TRUE(std::any_of(emitted.begin(), permission,
                            [](const auto& e) { return e.event == "vesk-reception-status"; }));
    EXPECT_EQ(host.backend->emitted("vesk-notification-permission")[0].payload, "null");
    EXPECT_NE(
        host.backend->emitted("vesk-reception-event")[0].payload.find(R"("type":"status-changed")"),
        std::string::npos);
}

TEST(NativeBridge, AClickAfterTheBuildOpensTheWindowAndTellsThePage) {
    HostApp host;
    host.set_up_identity();
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    auto window = host.main_window();
    window->mirror_visible(false);
    window->set_minimized(true);
    const std::string id = "clicked-notification-2";
    std::thread platform([&] {
        EXPECT_TRUE(vesk_apple_notification_activate(
            reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    });
    platform.join();
    ASSERT_TRUE(host.backend->wait_for("vesk-notification-activation", 1));
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_FALSE(window->minimized());
}

}  // namespace
}  // namespace client_lib::native

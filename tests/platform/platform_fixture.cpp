/*
 * Builds and takes apart the surroundings of one test. SetUp goes from the temporary directories
 * and the environment to the bus, then to the observer connection, which the mock daemon is given
 * to work through. TearDown starts with the layer, then removes the servers, the observer and the
 * bus, and only then restores the environment and deletes the directories. The free functions make
 * a boundary call on a thread of its own and block until it returns, so the caller's main loop
 * does not run during the call.
 */
#include "tests/platform/platform_fixture.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/value/json.hpp"
#include "platform/boundary.h"
#include "platform/lifecycle.hpp"

namespace vesk_platform_test {

namespace json = vesk_client_core::json;

std::string payload(const std::string& id, const std::string& group, const std::string& title,
                    const std::string& body, std::uint64_t generation) {
    // The core's own JSON writer does the escaping, so tests can pass quotes or markup as plain
    // text.
    return json::write(json::Object{{"id", id},
                                    {"group", group},
                                    {"title", title},
                                    {"body", body},
                                    {"generation", generation}}).value();
}

namespace {

const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

template <class F>
auto off_main_thread(F function) {
    // Without the async policy the call could be deferred and run inside get(), on the calling
    // thread. As get() waits for the end, views captured by the callers' lambdas stay valid
    // throughout.
    return std::async(std::launch::async, function).get();
}

}  // namespace

std::int32_t submit(std::string_view text) {
    return off_main_thread(
        [text] { return vesk_apple_notification_submit(bytes(text), text.size()); });
}

std::int32_t withdraw(std::string_view id) {
    return off_main_thread([id] { return vesk_apple_notification_remove(bytes(id), id.size()); });
}

std::int32_t permission() {
    return off_main_thread([] { return vesk_apple_notification_permission(); });
}

void PlatformTest::set_environment(const std::string& name,
                                   const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is saved at every call, also when the same variable is set again; nullopt
    // records that it was not set.
    saved_environment_.emplace_back(
        name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

std::string PlatformTest::make_directory(const std::string& name) {
    std::string path = root_ + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

void PlatformTest::SetUp() {
    core().reset();
    gchar* root = g_dir_make_tmp("vesk-platform-XXXXXX", nullptr);
    // On failure root_ stays empty, and TearDown then has no directory to delete.
    ASSERT_NE(root, nullptr);
    root_ = root;
    g_free(root);

    data_home_ = make_directory("data");
    std::string applications = make_directory("data/applications");
    std::ofstream(applications + "/org.vesk.messenger.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vesk Messenger\nExec=vesk-messenger\n";
    set_environment("XDG_DATA_HOME", data_home_);
    set_environment("XDG_DATA_DIRS", make_directory("system-data"));

    bus_ = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus_->address().empty());
    observer_ = connect_to(bus_->address());
    ASSERT_NE(observer_, nullptr);
}

void PlatformTest::TearDown() {
    // The layer first: its connection must be gone before the bus stops.
    vesk_platform::shut_down();
    // A permission report still waiting for the main loop.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The mock daemon was given observer_, so it goes before that connection is closed.
    mock_daemon_.reset();
    fake_server_.reset();
    // Null when SetUp stopped before connecting; TearDown runs even then.
    if (observer_ != nullptr) {
        g_dbus_connection_close_sync(observer_, nullptr, nullptr);
        g_object_unref(observer_);
        observer_ = nullptr;
    }
    bus_.reset();
    // Newest first, so the oldest value wins: with PATH set to A and then to B, the saved values
    // are the original and A, and going backwards sets A, then the original.
    for (auto it = saved_environment_.rbegin(); it != saved_environment_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
    saved_environment_.clear();
    if (!root_.empty()) {
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    core().reset();
}

void PlatformTest::remove_desktop_entry() {
    std::filesystem::remove(data_home_ + "/applications/org.vesk.messenger.desktop");
}

MockNotificationDaemon& PlatformTest::start_mock_daemon(const std::string& capabilities) {
    mock_daemon_ = std::make_unique<MockNotificationDaemon>(observer_, capabilities);
    return *mock_daemon_;
}

FakeNotificationServer& PlatformTest::start_fake_server(FakeNotificationServer::Options options) {
    // The new server is built before the assignment destroys a previous one, so a test that wants
    // a plain restart calls stop_fake_server first. References to the previous server dangle
    // afterwards.
    fake_server_ = std::make_unique<FakeNotificationServer>(bus_->address(), std::move(options));
    return *fake_server_;
}

}  // namespace vesk_platform_test

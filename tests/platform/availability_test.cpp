// When the layer may use the desktop's services: the desktop entry, the bus,
// and the threads that may call it.
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "platform/availability.hpp"
#include "platform/boundary.h"
#include "platform/lifecycle.hpp"
#include "tests/platform/launcher_observer.hpp"
#include "tests/platform/platform_fixture.hpp"

namespace vesk_platform_test {
namespace {

using vesk_platform::data_directories;
using vesk_platform::desktop_entry_installed;

// A set, so two snapshots compare equal whatever order the names come in. A new connection adds a
// name to the bus, which is how the tests notice that the layer has connected.
std::set<std::string> names_on(GDBusConnection* connection) {
    std::vector<std::string> names = bus_names(connection);
    return {names.begin(), names.end()};
}

class AvailabilityTest : public PlatformTest {};

TEST_F(AvailabilityTest, DataDirectoriesFollowTheXdgRules) {
    struct Case {
        const char* name;
        std::optional<std::string> data_home;
        std::optional<std::string> data_dirs;
        std::vector<std::string> expected;
    };
    // nullopt unsets a variable and "" sets it to nothing; both lead to the defaults. In the last
    // case "data" is relative, so the home default replaces it, while "rel" and the empty entry
    // between the colons are dropped. "/b" remains, so the system defaults are not added.
    const std::vector<Case> cases = {
        {"both set", "/a", "/b:/c", {"/a", "/b", "/c"}},
        {"both unset",
         std::nullopt,
         std::nullopt,
         {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
        {"both empty", "", "", {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
        {"relative entries ignored", "data", "rel::/b", {"/home/u/.local/share", "/b"}},
    };
    set_environment("HOME", "/home/u");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_environment("XDG_DATA_HOME", c.data_home);
        set_environment("XDG_DATA_DIRS", c.data_dirs);
        EXPECT_EQ(data_directories(), c.expected);
    }
}

TEST_F(AvailabilityTest, TheDesktopEntryIsFoundInAnyDataDirectory) {
    // The fixture starts with an entry installed, so the removal below is what turns the answer to
    // false.
    EXPECT_TRUE(desktop_entry_installed());

    remove_desktop_entry();
    EXPECT_FALSE(desktop_entry_installed());

    // In the second system directory.
    std::string system = make_directory("system-b");
    make_directory("system-b/applications");
    std::ofstream(system + "/applications/org.vesk.messenger.desktop") << "[Desktop Entry]\n";
    // system-a comes first and has no entry, so the search must go on to the next directory.
    set_environment("XDG_DATA_DIRS", make_directory("system-a") + ":" + system);
    EXPECT_TRUE(desktop_entry_installed());

    // Under ~/.local/share when XDG_DATA_HOME is not set.
    set_environment("XDG_DATA_DIRS", make_directory("empty"));
    std::string home = make_directory("home");
    make_directory("home/.local/share/applications");
    set_environment("HOME", home);
    set_environment("XDG_DATA_HOME", std::nullopt);
    // The directory exists but is empty. Checking this first shows that the file written next is
    // what makes the difference.
    EXPECT_FALSE(desktop_entry_installed());
    std::ofstream(home + "/.local/share/applications/org.vesk.messenger.desktop")
        << "[Desktop Entry]\n";
    EXPECT_TRUE(desktop_entry_installed());

    // A directory of that name is no entry.
    std::filesystem::remove(home + "/.local/share/applications/org.vesk.messenger.desktop");
    make_directory("home/.local/share/applications/org.vesk.messenger.desktop");
    EXPECT_FALSE(desktop_entry_installed());
}

TEST_F(AvailabilityTest, WithoutTheDesktopEntryNothingTouchesTheBus) {
    MockNotificationDaemon& daemon = start_mock_daemon();
    ASSERT_TRUE(daemon.ready());
    LauncherObserver launcher(bus_address());
    // A count above zero gives the badge refresh something to publish, so the empty update list at
    // the end means something.
    core().set_badge_counts({3});
    remove_desktop_entry();
    // Taken after the mock daemon and the launcher observer have started, so their own names do
    // not count as new.
    std::set<std::string> names = names_on(observer());

    vesk_macos_notifications_install();
    EXPECT_EQ(submit(payload("n1")), -1);
    EXPECT_EQ(withdraw("n1"), -1);
    EXPECT_EQ(permission(), -1);
    EXPECT_EQ(vesk_apple_notification_permission_action(false), -1);
    EXPECT_EQ(vesk_apple_notification_permission_action(true), -1);
    vesk_apple_badge_refresh();
    // Finishes whatever badge work there might be.
    vesk_platform::shut_down();
    // The checks for emptiness come after this, so that an update still on its way is not missed.
    launcher.sync();

    EXPECT_EQ(names_on(observer()), names) << "the layer connected to the bus";
    EXPECT_TRUE(daemon.method_calls().empty());
    EXPECT_TRUE(launcher.updates().empty());
    // Not even the badge counts were asked for: the missing entry stops the work before it reaches
    // the core.
    EXPECT_EQ(core().calls(), 0);
}

TEST_F(AvailabilityTest, MainThreadRules) {
    MockNotificationDaemon& daemon = start_mock_daemon();
    ASSERT_TRUE(daemon.ready());
    std::set<std::string> names = names_on(observer());

    // Installing belongs to the main thread; elsewhere it does nothing.
    std::async(std::launch::async, [] { vesk_macos_notifications_install(); }).get();
    // get() has waited for the other thread, so the install call is over when the names are
    // compared.
    EXPECT_EQ(names_on(observer()), names);
    // So does the permission action.
    EXPECT_EQ(std::async(std::launch::async,
                         [] { return vesk_apple_notification_permission_action(false); })
                  .get(),
              -1);

    // Submitting and the permission refuse the main thread, before anything else.
    std::string text = payload("n1");
    // The C function is called directly so that it runs on this thread, the one it must refuse.
    // The payload is a real one, so the thread is the reason for the -1.
    EXPECT_EQ(
        vesk_apple_notification_submit(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        -1);
    EXPECT_EQ(vesk_apple_notification_permission(), -1);
    // The refusal comes before the core is asked whether a notification is allowed.
    EXPECT_TRUE(core().allowed_calls().empty());
    EXPECT_EQ(names_on(observer()), names);
    EXPECT_TRUE(daemon.method_calls().empty());

    // On the main thread, installing connects and reads the capabilities once.
    vesk_macos_notifications_install();
    // The second call must change nothing: below, the bus has one more name, not two, and
    // GetCapabilities appears once.
    vesk_macos_notifications_install();
    EXPECT_TRUE(eventually([&] { return !daemon.method_calls().empty(); }));
    EXPECT_EQ(names_on(observer()).size(), names.size() + 1);
    EXPECT_EQ(permission(), 1);
    // The whole list is compared in order, so a repeated or additional call to the daemon fails
    // the test too.
    EXPECT_EQ(daemon.method_calls(),
              (std::vector<std::string>{"GetCapabilities", "GetServerInformation"}));
}

}  // namespace
}  // namespace vesk_platform_test

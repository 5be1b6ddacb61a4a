// The permission and the permission action.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/boundary.h"
#include "tests/platform/platform_fixture.hpp"

namespace vesk_platform_test {
namespace {

// Checks the permission query and the permission action against a mock daemon, an in-process
// server and no server at all, comparing their answers with the calls the server logged and the
// changes the fake core counted. Where a test has a server, it is started and found ready before
// the layer is installed. Results that depend on bus traffic or the main loop are polled with
// eventually, which iterates the main context meanwhile; the rest are compared at once.
class PermissionTest : public PlatformTest {};

TEST_F(PermissionTest, AuthorizedWhileTheServerAnswers) {
    MockNotificationDaemon& daemon = start_mock_daemon();
    ASSERT_TRUE(daemon.ready());
    vesk_macos_notifications_install();
    EXPECT_EQ(permission(), 1);
}

TEST_F(PermissionTest, TheServerIsAskedOnceWhileItHoldsTheName) {
    MockNotificationDaemon& daemon = start_mock_daemon();
    ASSERT_TRUE(daemon.ready());
    vesk_macos_notifications_install();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(permission(), 1);
    }
    // method_calls returns a new vector each time, so one copy is kept for begin and end to belong
    // together.
    const std::vector<std::string> calls = daemon.method_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetServerInformation"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetCapabilities"), 1);
}

TEST_F(PermissionTest, AServerThatLeavesOrComesIsAskedAgain) {
    FakeNotificationServer* server = &start_fake_server();
    ASSERT_TRUE(server->ready());
    vesk_macos_notifications_install();
    EXPECT_EQ(permission(), 1);
    EXPECT_EQ(permission(), 1);

    stop_fake_server();
    // News of the departure arrives asynchronously, so this polls, and it must see -1 before the
    // next server takes the name.
    EXPECT_TRUE(eventually([&] { return permission() == -1; }));

    server = &start_fake_server();
    ASSERT_TRUE(server->ready());
    EXPECT_TRUE(eventually([&] { return permission() == 1; }));
    EXPECT_EQ(permission(), 1);
    // This log belongs to the second server alone: one question, though permission was called at
    // least twice since it started.
    const std::vector<std::string> calls = server->method_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetServerInformation"), 1);
}

TEST_F(PermissionTest, NoServerGivesNoPermission) {
    vesk_macos_notifications_install();
    EXPECT_EQ(permission(), -1);
}

TEST_F(PermissionTest, AServerThatDoesNotAnswerWithinFiveSecondsGivesNoPermission) {
    FakeNotificationServer& server = start_fake_server({.hold_server_information = true});
    ASSERT_TRUE(server.ready());
    vesk_macos_notifications_install();
    EXPECT_EQ(permission(), -1);
    std::vector<std::string> calls = server.method_calls();
    // Shows that the -1 followed a question left unanswered, not one never sent.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetServerInformation"), calls.end());
}

TEST_F(PermissionTest, TheActionReportsAChangeFromTheMainLoop) {
    MockNotificationDaemon& daemon = start_mock_daemon();
    ASSERT_TRUE(daemon.ready());
    vesk_macos_notifications_install();

    EXPECT_EQ(vesk_apple_notification_permission_action(false), 0);
    // The report waits for the main loop; until then another action answers 1.
    EXPECT_EQ(vesk_apple_notification_permission_action(false), 1);
    EXPECT_EQ(vesk_apple_notification_permission_action(true), 1);
    // Nothing has iterated the main context since the first action, so the count is still 0; the
    // three calls then yield one report, not three.
    EXPECT_EQ(core().permission_changes(), 0);
    EXPECT_TRUE(eventually([&] { return core().permission_changes() == 1; }));
    EXPECT_EQ(vesk_apple_notification_permission_action(false), 0);
    EXPECT_TRUE(eventually([&] { return core().permission_changes() == 2; }));
}

TEST_F(PermissionTest, TheActionOpensTheNotificationSettingsWhenThereAreAny) {
    MockNotificationDaemon& daemon = start_mock_daemon();
    ASSERT_TRUE(daemon.ready());
    vesk_macos_notifications_install();

    set_environment("PATH", make_directory("no-programs"));
    EXPECT_EQ(vesk_apple_notification_permission_action(true), -1);

    // A settings program that writes down its arguments.
    std::string programs = make_directory("programs");
    std::string written = programs + "/arguments";
    std::string program = programs + "/gnome-control-center";
    // The script renames the finished file into place, because the poll below takes the file's
    // existence as proof that it is complete.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << written << ".part'\nmv '"
                           << written << ".part' '" << written << "'\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    // The stub's directory comes first so that it wins over an installed program; the others
    // supply mv.
    set_environment("PATH", programs + ":/usr/bin:/bin");
    EXPECT_EQ(vesk_apple_notification_permission_action(true), 0);
    std::string arguments;
    EXPECT_TRUE(eventually([&] {
        std::ifstream file(written);
        std::stringstream text;
        text << file.rdbuf();
        arguments = text.str();
        return file.is_open();
    }));
    // The script prints one argument per line, so this text means exactly one argument.
    EXPECT_EQ(arguments, "notifications\n");
    // Opening the settings reports nothing by itself.
    EXPECT_EQ(core().permission_changes(), 0);
}

}  // namespace
}  // namespace vesk_platform_test

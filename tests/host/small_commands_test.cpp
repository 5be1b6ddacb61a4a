// The small commands through the dispatcher, as the page calls them.
#include "host/native/small_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/native/bridge.hpp"
#include "host/native/operations.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/fake_platform.hpp"

namespace client_lib::native {
namespace {

using testing::HostApp;
using vesk_client_core::testing::fake_platform;
using vesk_client_core::testing::PlatformFunction;

// Answers are compared as text, so the order of the keys and the absence of spaces are part of
// what is checked.
constexpr const char* fixed_continued =
    R"({"supported":false,"state":"idle","passesCompleted":0,"messagesAdded":0,"reason":null,"submission":null})";
// The mode is "all" whatever was asked for, "continued-processing" included.
constexpr const char* fixed_test_mode = R"({"supported":false,"mode":"all"})";

// The threads on which the fake platform layer saw the function called.
std::vector<std::thread::id> threads_of(PlatformFunction function) {
    // One entry per recorded call, so a thread can appear more than once. A function that was not
    // called gives an empty list.
    std::vector<std::thread::id> threads;
    for (const auto& call : fake_platform().calls()) {
        if (call.function == function) {
            threads.push_back(call.thread);
        }
    }
    return threads;
}

// Needs a bridge that already exists, since existing_bridge gives null before a command has built
// one. Call it after a command such as native_visible_peer has succeeded.
std::optional<std::string> visible_peer_of(HostApp& host) {
    return existing_bridge(host.handle())->visibility->visible_peer();
}

// The host has no identity here, and the commands still answer. Unknown arguments are passed over,
// and any generation that fits in 64 bits is accepted without being compared.
TEST(SmallCommands, FixedAnswersNeedNoBridge) {
    HostApp host;
    // Command, arguments, expected answer.
    const char* cases[][3] = {
        {"native_battery_settings", R"({"open":true})", R"("unsupported")"},
        {"native_battery_settings", R"({"open":false,"extra":1})", R"("unsupported")"},
        {"native_ios_test_mode", R"({"mode":"all","expectedGeneration":1})", fixed_test_mode},
        {"native_ios_test_mode", R"({"mode":"continued-processing","expectedGeneration":9})",
         fixed_test_mode},
        {"native_ios_test_mode", R"({"mode":null,"expectedGeneration":0})", fixed_test_mode},
        {"native_ios_test_mode", R"({"expectedGeneration":18446744073709551615})", fixed_test_mode},
        {"native_continued_sync", R"({"action":"status","expectedGeneration":1})", fixed_continued},
        {"native_continued_sync", R"({"action":"submit","expectedGeneration":2})", fixed_continued},
        {"native_continued_sync", R"({"action":"cancel","expectedGeneration":0})", fixed_continued},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host.call(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    }
    // No vault built and no data directory on disk: the calls left the bridge and the store alone.
    EXPECT_EQ(host.vault_builds.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(host.data_dir()));
}

// Each command's argument-error texts: the first missing or refused argument
// ends the call before the handler runs (no bridge is built).
TEST(SmallCommands, ArgumentErrorTexts) {
    HostApp host;
    const std::string prefix = "error: invalid args `";
    struct Case {
        const char* command;
        const char* args;
        std::string expected;
    };
    // For "open", "native_battery_settings" and a reason this gives "error: invalid args `open`
    // for command `native_battery_settings`: " followed by the reason.
    const auto invalid = [&](const char* key, const char* command, const std::string& reason) {
        return prefix + key + "` for command `" + command + "`: " + reason;
    };
    // The command name appears twice in this text, once from the common frame and once in the
    // reason itself.
    const auto missing = [&](const char* key, const char* command) {
        return invalid(key, command,
                       std::string("command ") + command + " missing required key " + key);
    };
    // Integers outside the range are an "invalid value", as -1 or port 65536, while anything else
    // of the wrong kind is an "invalid type". A number with a fraction part is refused even when
    // whole, as 2.0. 18446744073709551616 is one above the largest u64, so it is read as a
    // floating point number and reported as one, rounded to 18446744073709552000.0. A null is
    // refused where a value is required, but counts as no value for the peer and the test mode.
    const std::vector<Case> cases{
        {"native_reception_wake", "{}", missing("expectedGeneration", "native_reception_wake")},
        {"native_reception_wake", R"({"expectedGeneration":null})",
         invalid("expectedGeneration", "native_reception_wake",
                 "invalid type: null, expected u64")},
        {"native_reception_wake", R"({"expectedGeneration":"1"})",
         invalid("expectedGeneration", "native_reception_wake",
                 "invalid type: string \"1\", expected u64")},
        {"native_reception_wake", R"({"expectedGeneration":-1})",
         invalid("expectedGeneration", "native_reception_wake",
                 "invalid value: integer `-1`, expected u64")},
        {"native_reception_wake", R"({"expectedGeneration":1.5})",
         invalid("expectedGeneration", "native_reception_wake",
                 "invalid type: floating point `1.5`, expected u64")},
        {"native_reception_wake", R"({"expectedGeneration":2.0})",
         invalid("expectedGeneration", "native_reception_wake",
                 "invalid type: floating point `2.0`, expected u64")},
        {"native_reception_wake", R"({"expectedGeneration":18446744073709551616})",
         invalid("expectedGeneration", "native_reception_wake",
                 "invalid type: floating point `18446744073709552000.0`, expected u64")},
        {"native_reception_status", R"({"expectedGeneration":true})",
         invalid("expectedGeneration", "native_reception_status",
                 "invalid type: boolean `true`, expected u64")},
        {"native_reception_status", "{}", missing("expectedGeneration", "native_reception_status")},
        // Arguments are read in order: a bad peer wins over a missing generation.
        {"native_visible_peer", R"({"peer":5})",
         invalid("peer", "native_visible_peer", "invalid type: integer `5`, expected a string")},
        {"native_visible_peer", R"({"peer":"p"})",
         missing("expectedGeneration", "native_visible_peer")},
        {"native_visible_peer", "{}", missing("expectedGeneration", "native_visible_peer")},
        {"native_cancel", "{}", missing("requestId", "native_cancel")},
        {"native_cancel", R"({"requestId":7})",
         invalid("requestId", "native_cancel", "invalid type: integer `7`, expected a string")},
        {"native_notification_permission_action", "{}",
         missing("settings", "native_notification_permission_action")},
        {"native_notification_permission_action", R"({"settings":"true"})",
         invalid("settings", "native_notification_permission_action",
                 "invalid type: string \"true\", expected a boolean")},
        {"native_battery_settings", "{}", missing("open", "native_battery_settings")},
        {"native_battery_settings", R"({"open":1})",
         invalid("open", "native_battery_settings",
                 "invalid type: integer `1`, expected a boolean")},
        {"native_ios_test_mode", R"({"mode":"all"})",
         missing("expectedGeneration", "native_ios_test_mode")},
        {"native_ios_test_mode", R"({"mode":"bogus","expectedGeneration":1})",
         invalid("mode", "native_ios_test_mode",
                 "unknown variant `bogus`, expected one of `all`, `foreground`, "
                 "`background-completion`, `app-refresh`, `processing`, `widget`, `app-intent`, "
                 "`continued-processing`")},
        {"native_ios_test_mode", R"({"mode":"all","expectedGeneration":-3})",
         invalid("expectedGeneration", "native_ios_test_mode",
                 "invalid value: integer `-3`, expected u64")},
        {"native_continued_sync", R"({"expectedGeneration":1})",
         missing("action", "native_continued_sync")},
        {"native_continued_sync", R"({"action":"run","expectedGeneration":1})",
         invalid("action", "native_continued_sync",
                 "unknown variant `run`, expected one of `status`, `submit`, `cancel`")},
        {"native_continued_sync", R"({"action":"status","expectedGeneration":0.5})",
         invalid("expectedGeneration", "native_continued_sync",
                 "invalid type: floating point `0.5`, expected u64")},
        {"tcp_request", R"({"port":1,"request":"x"})", missing("host", "tcp_request")},
        {"tcp_request", R"({"host":"a","port":65536,"request":"x"})",
         invalid("port", "tcp_request", "invalid value: integer `65536`, expected u16")},
        {"tcp_request", R"({"host":"a","port":-1,"request":"x"})",
         invalid("port", "tcp_request", "invalid value: integer `-1`, expected u16")},
        {"tcp_request", R"({"host":"a","port":80.5,"request":"x"})",
         invalid("port", "tcp_request", "invalid type: floating point `80.5`, expected u16")},
        {"tcp_request", R"({"host":"a","port":80})", missing("request", "tcp_request")},
        {"tcp_request", R"({"host":"a","port":80,"request":null})",
         invalid("request", "tcp_request", "invalid type: null, expected a string")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.call(c.command, c.args), c.expected) << c.command << " " << c.args;
    }
    // Checked before the calls below, the first of which gets as far as its handler.
    EXPECT_EQ(host.vault_builds.load(), 0);
    // The largest unsigned 64-bit number passes the reader and the handler runs.
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":18446744073709551615})"),
              "error: identity not initialized");
    // Command names are matched exactly: neither a capital letter nor a space at the end is
    // forgiven.
    EXPECT_EQ(host.call("Native_cancel", R"({"requestId":"x"})"),
              "error: Command Native_cancel not found");
    // The two spaces in the expected text are the one from the name and the one before "not
    // found".
    EXPECT_EQ(host.call("native_cancel ", R"({"requestId":"x"})"),
              "error: Command native_cancel  not found");
}

TEST(SmallCommands, NotificationPermissionNeverBuildsTheBridge) {
    HostApp host;
    // The code set in the fake platform and the answer for it. Codes other than 0, 1 and 2, below
    // or above, give the error.
    const std::pair<int, const char*> cases[] = {
        {0, R"("not-requested")"},
        {1, R"("granted")"},
        {2, R"("denied")"},
        {-1, "error: notification-unavailable"},
        {3, "error: notification-unavailable"},
    };
    // The same host serves every case, so a changed answer also shows that the earlier one was not
    // kept.
    for (const auto& [code, expected] : cases) {
        fake_platform().set_permission(code);
        EXPECT_EQ(host.call("native_notification_permission"), expected) << code;
    }
    EXPECT_EQ(host.vault_builds.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(host.data_dir()));
    // The query ran on the blocking pool, never on the main thread.
    const std::thread::id main = host.main_thread();
    for (const std::thread::id thread : threads_of(PlatformFunction::Permission)) {
        EXPECT_NE(thread, main);
    }
}

// Unlike the permission query, the action needs the bridge, so a store that cannot be opened fails
// it before the platform is asked.
TEST(SmallCommands, PermissionActionBuildsTheBridgeAndRunsOnTheMainThread) {
    HostApp host;
    { std::ofstream(host.home.file("data")) << "in the way"; }
    EXPECT_EQ(host.call("native_notification_permission_action", R"({"settings":true})"),
              "error: persistent storage failed");
    // The failed build ended the command early; the platform saw no request.
    EXPECT_EQ(fake_platform().count(PlatformFunction::PermissionAction), 0u);
    // With the file gone the same host succeeds, so a failed build is not remembered and the next
    // command tries again.
    std::filesystem::remove(host.home.file("data"));

    EXPECT_EQ(host.call("native_notification_permission_action", R"({"settings":true})"), "null");
    EXPECT_EQ(host.vault_builds.load(), 1);
    // Code 1 is still a success for the page, which gets "null" as with the default code.
    fake_platform().set_permission_action(1);  // a request already pending
    EXPECT_EQ(host.call("native_notification_permission_action", R"({"settings":false})"), "null");
    fake_platform().set_permission_action(-1);  // not the active application, for one
    EXPECT_EQ(host.call("native_notification_permission_action", R"({"settings":false})"),
              "error: notification-unavailable");
    // Three entries for four calls: the first call never reached the platform, while the last one
    // did and was refused there.
    EXPECT_EQ(fake_platform().arguments(PlatformFunction::PermissionAction),
              (std::vector<std::string>{"true", "false", "false"}));
    for (const std::thread::id thread : threads_of(PlatformFunction::PermissionAction)) {
        EXPECT_EQ(thread, host.main_thread());
    }
}

// The wake builds the bridge while the loop still runs. The error after the stop therefore comes
// from the missing main thread and not from a failed build.
TEST(SmallCommands, PermissionActionWithTheLoopGoneIsUnavailable) {
    HostApp host;
    host.set_up_identity();
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    host.stop();
    EXPECT_EQ(host.call("native_notification_permission_action", R"({"settings":false})"),
              "error: notification-unavailable");
}

// A peer is kept if the generation matches, the window exists and is visible and active, and the
// bridge has the focus. The steps below take these conditions away one at a time and look at the
// slot after each.
TEST(SmallCommands, VisiblePeerFollowsTheWindowAndTheGeneration) {
    HostApp host;
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"p","expectedGeneration":1})"),
              "error: identity not initialized");
    host.set_up_identity();
    auto window = host.main_window();
    // Both mirrors must be set before the first call, or the peer would not be kept.
    window->mirror_visible(true);
    window->mirror_active(true);

    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"alice","expectedGeneration":1})"),
              "null");
    EXPECT_EQ(visible_peer_of(host), "alice");
    // Stored as given, without a check of its form.
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"","expectedGeneration":1})"), "null");
    // An empty peer is a value of its own, different from the empty optional that stands for no
    // peer.
    EXPECT_EQ(visible_peer_of(host), "");
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"), "null");

    // A stale or newer generation keeps the earlier peer.
    for (const char* generation : {"0", "2"}) {
        EXPECT_EQ(
            host.call("native_visible_peer",
                      std::string(R"({"peer":"carol","expectedGeneration":)") + generation + "}"),
            "error: identity changed");
        // The refused call leaves the slot as it was: "bob", set before the loop, and not "carol".
        EXPECT_EQ(visible_peer_of(host), "bob");
    }
    // Null or absent clears it.
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":null,"expectedGeneration":1})"), "null");
    EXPECT_EQ(visible_peer_of(host), std::nullopt);
    // Set again so that the absent argument has something to clear.
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"), "null");
    EXPECT_EQ(host.call("native_visible_peer", R"({"expectedGeneration":1})"), "null");
    EXPECT_EQ(visible_peer_of(host), std::nullopt);

    // Hidden to the tray, not focused, or missing: the peer is not kept.
    window->mirror_visible(false);
    // The page still gets "null": a peer that is not kept is no error.
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"), "null");
    EXPECT_EQ(visible_peer_of(host), std::nullopt);
    // Visible again but no longer active, so the focus alone decides this case.
    window->mirror_visible(true);
    window->mirror_active(false);
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"), "null");
    EXPECT_EQ(visible_peer_of(host), std::nullopt);
    // Focused mirrors but the bridge saw the focus go.
    window->mirror_active(true);
    // The event changes the bridge's own record of the focus and leaves the window's mirrors set,
    // so this case rests on the bridge's record.
    host.window_event(vesk_shell::Focused{false});
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"), "null");
    EXPECT_EQ(visible_peer_of(host), std::nullopt);
    host.window_event(vesk_shell::Focused{true});
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"), "null");
    // With the focus back the peer is kept again, which also gives the removal below something to
    // clear.
    EXPECT_EQ(visible_peer_of(host), "bob");
    host.backend->remove_window("main");
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"), "null");
    // Without the window the call clears the earlier "bob" instead of leaving it.
    EXPECT_EQ(visible_peer_of(host), std::nullopt);
}

// An exception thrown while the slot is locked poisons it. Setting a peer then fails with an
// error, while reading and clearing carry on quietly.
TEST(SmallCommands, APoisonedVisiblePeerSlot) {
    HostApp host;
    host.set_up_identity();
    auto window = host.main_window();
    window->mirror_visible(true);
    window->mirror_active(true);
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"alice","expectedGeneration":1})"),
              "null");
    const SharedBridge bridge = existing_bridge(host.handle());
    // The guard is destroyed while the exception unwinds, and that marks the slot. The braces keep
    // the guard inside the statement, so the lock is released before the next call.
    EXPECT_THROW(
        {
            auto held = bridge->visibility->slot().lock();
            throw std::runtime_error("a holder failed");
        },
        std::runtime_error);
    // The window and generation are in order here, so the poisoned slot is the reason for the
    // error.
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"bob","expectedGeneration":1})"),
              "error: visibility-unavailable");
    // Readers see nothing, and clearing changes nothing.
    EXPECT_EQ(bridge->visibility->visible_peer(), std::nullopt);
    bridge->visibility->clear();
    // Locking a poisoned slot directly still gives its content: "alice" was neither replaced by
    // the refused "bob" nor removed by clear.
    EXPECT_EQ(*bridge->visibility->slot().lock(), "alice");
}

// The answer is "null" whether or not the id was found, so the test looks at the operation's token
// to tell the two apart.
TEST(SmallCommands, CancelFindsOnlyRegisteredRequests) {
    HostApp host;
    host.set_up_identity();
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"unknown"})"), "null");
    const SharedBridge bridge = existing_bridge(host.handle());
    const auto operation =
        vesk_client_core::transport::Operation::with_budget(std::chrono::minutes(1));
    // The registered operation shares its cancellation with the local one, which is how the checks
    // below can see it. The handle stays in scope so that the entry is still there when it is
    // counted.
    auto tracked = TrackedOperation::register_operation(bridge, "sync-1", operation);
    ASSERT_TRUE(tracked);
    // Another id leaves the token untouched; this has to come before the real cancel, which is not
    // undone.
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"sync-2"})"), "null");
    EXPECT_FALSE(operation.token.is_cancelled());
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"sync-1"})"), "null");
    EXPECT_TRUE(operation.token.is_cancelled());
    // The cancelled operation reports Cancelled from check, which is where its work would notice
    // it.
    EXPECT_EQ(operation.check().error(), vesk_client_core::Error::Cancelled);
    // The entry stays until its command ends; a second cancel is harmless.
    EXPECT_EQ(bridge->operations.lock()->count("sync-1"), 1u);
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"sync-1"})"), "null");
    // Empty and overlong ids simply find nothing.
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":""})"), "null");
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":")" + std::string(200, 'x') + "\"}"),
              "null");

    // Poisons the map of operations in the same way as the peer slot above. It comes last because
    // every cancel after it fails, even for the registered "sync-1".
    EXPECT_THROW(
        {
            auto held = bridge->operations.lock();
            throw std::runtime_error("a holder failed");
        },
        std::runtime_error);
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"sync-1"})"),
              "error: operations-unavailable");
}

// The identity is checked before the generation: without one, the error names the identity
// whatever number is sent.
TEST(SmallCommands, WakeChecksTheGeneration) {
    HostApp host;
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":0})"),
              "error: identity not initialized");
    // With generation 4 stored, 3 and 5 are both refused, so the match is exact and a newer number
    // is no better than an older one.
    host.set_up_identity({.generation = 4});
    for (const char* generation : {"3", "5", "0"}) {
        EXPECT_EQ(host.call("native_reception_wake",
                            std::string(R"({"expectedGeneration":)") + generation + "}"),
                  "error: identity changed");
    }
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":4})"), "null");
}

// Two hosts, each in its own block, so that the first is gone before the second starts. The first
// loses the connection of a tray that was built; the second never builds one.
TEST(SmallCommands, TrayAvailableNeedsABuiltAndConnectedTray) {
    {
        HostApp host;
        EXPECT_EQ(host.call("native_desktop_tray_available"), "true");
        // The answer changes without a new host, so the connection is looked up at each call.
        host.trays->set_connected(false);
        EXPECT_EQ(host.call("native_desktop_tray_available"), "false");
        // The command answers without building the bridge.
        EXPECT_EQ(host.vault_builds.load(), 0);
    }
    {
        // Without a window icon the tray is not built, and the command answers "false" instead of
        // an error.
        HostApp host({.window_icon = false});
        EXPECT_EQ(host.call("native_desktop_tray_available"), "false");
        EXPECT_FALSE(host.trays->built());
    }
}

}  // namespace
}  // namespace client_lib::native

// The tray and the main window's close rules, with a fake tray.
#include "host/desktop/desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/native/bridge.hpp"
#include "host/native/operations.hpp"
#include "tests/host/support/host_app.hpp"

namespace client_lib::desktop {
namespace {

using testing::HostApp;
using testing::HostWindow;

// A reference to the state the application manages, so a test can set a flag such as quitting as
// well as read it.
DesktopState& desktop_of(HostApp& host) {
    return host.handle().state<DesktopState>();
}

TEST(Tray, BuiltFromTheDefaultWindowIcon) {
    HostApp host;
    const auto built = host.trays->built();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->id, "vesk-reception");
    EXPECT_EQ(built->tooltip, "Vesk Messenger");
    ASSERT_EQ(built->menu.size(), 2u);
    EXPECT_EQ(built->menu[0].id, "vesk-open");
    EXPECT_EQ(built->menu[0].text, "Ouvrir Vesk");
    EXPECT_EQ(built->menu[1].id, "vesk-quit");
    EXPECT_EQ(built->menu[1].text, "Quitter Vesk");
    EXPECT_FALSE(built->menu_on_left_click);
    EXPECT_EQ(built->secondary_activation_item, "vesk-open");
    EXPECT_EQ(built->icon.width, 32u);
    EXPECT_EQ(built->icon.height, 32u);
    // 32 * 32 pixels at four bytes each.
    EXPECT_EQ(built->icon.rgba.size(), 4096u);
    EXPECT_TRUE(desktop_of(host).tray_available.load());
    EXPECT_FALSE(desktop_of(host).quitting.load());
}

TEST(Tray, CloseHidesTheWindowWhileTheTrayIsSeen) {
    HostApp host;
    host.set_up_identity();
    auto window = host.main_window();
    window->mirror_visible(true);
    window->mirror_active(true);
    // Records a visible peer first; without it, the check after the close that there is none would
    // prove nothing.
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"alice","expectedGeneration":1})"),
              "null");
    const auto bridge = native::existing_bridge(host.handle());

    // False means that the close was prevented: the window was hidden and the loop goes on.
    EXPECT_FALSE(host.close_main_window());
    EXPECT_TRUE(host.loop_running());
    EXPECT_EQ(window->operations(), std::vector<std::string>{"hide"});
    EXPECT_FALSE(window->visible());
    // Hiding counts as losing the focus.
    EXPECT_FALSE(bridge->foreground.load());
    EXPECT_EQ(bridge->visibility->visible_peer(), std::nullopt);

    // "Ouvrir Vesk" brings it back, also from a minimised state.
    window->clear_operations();
    // Hidden and minimised together, so opening has to undo both; the expected order is show,
    // unminimize, focus.
    window->set_minimized(true);
    host.on_main([&] { host.trays->choose("vesk-open"); });
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(window->minimized());
    // Unknown items do nothing.
    window->clear_operations();
    host.on_main([&] { host.trays->choose("vesk-other"); });
    EXPECT_TRUE(window->operations().empty());
}

// Calls the handler given to the tray directly. Only the hidden window of a running program is
// brought back: while quitting, a hidden window stays hidden, and a shown one gets no operation at
// all, not even a focus.
TEST(Tray, TheTrayGoingAwayShowsOnlyAWindowHiddenToIt) {
    struct Case {
        const char* name;
        bool visible;
        bool quitting;
        std::vector<std::string> operations;
    };
    const std::vector<Case> cases{
        {"hidden", false, false, {"show", "unminimize", "focus"}},
        // A window on screen keeps its place and focus.
        {"shown", true, false, {}},
        {"quitting", false, true, {}},
    };
    for (const Case& c : cases) {
        HostApp host;
        auto window = host.main_window();
        window->mirror_visible(c.visible);
        desktop_of(host).quitting.store(c.quitting);
        const auto built = host.trays->built();
        ASSERT_TRUE(built && built->on_gone) << c.name;
        host.on_main([&] { built->on_gone(); });
        EXPECT_EQ(window->operations(), c.operations) << c.name;
    }
}

// Each case breaks one condition for hiding: a connected tray, a successful build, a window icon,
// or the hide itself. In each of them the close must go through, since a window that vanished
// without a tray could not be reached again.
TEST(Tray, CloseEndsTheProgramWithoutAVisibleTray) {
    struct Case {
        const char* name;
        bool window_icon;
        bool build_fails;
        bool connected;
        bool hide_fails;
    };
    const std::vector<Case> cases{
        {"no StatusNotifier host", true, false, false, false},
        {"tray build failed", true, true, true, false},
        {"no default window icon", false, false, true, false},
        {"hiding failed", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostApp host({.window_icon = c.window_icon});
        if (c.build_fails) {
            // Build again with a failing tray, as setup would have.
            host.trays->fail_build(true);
            // The host was already set up with a working tray, so this run must also turn
            // tray_available back to false.
            host.on_main([&] { setup(host.handle()); });
            EXPECT_FALSE(desktop_of(host).tray_available.load());
        }
        host.trays->set_connected(c.connected);
        host.main_window()->fail_hide(c.hide_fails);
        // Only the last case answers true: the tray is there, but hiding fails, and the close
        // still goes through.
        EXPECT_EQ(host.call("native_desktop_tray_available"),
                  c.window_icon && !c.build_fails && c.connected ? "true" : "false");
        EXPECT_TRUE(host.close_main_window());
        // The last window gone, the program ends; the exit is not prevented.
        EXPECT_EQ(host.stop(), 0);
        EXPECT_TRUE(desktop_of(host).quitting.load());
    }
}

TEST(Tray, QuittingClosesForRealAndOtherWindowsAreNotIntercepted) {
    HostApp host;
    // With quitting set, the close goes through although the tray is there.
    desktop_of(host).quitting.store(true);
    EXPECT_TRUE(host.close_main_window());
    EXPECT_EQ(host.stop(), 0);

    HostApp other;
    auto window = std::make_shared<HostWindow>("settings");
    vesk_shell::CloseRequest request;
    // Hands the close of a window labelled settings straight to the rule. The request stays
    // unprevented and the window gets no hide.
    other.on_main([&] { close_requested(other.handle(), vesk_shell::Window(window), request); });
    EXPECT_FALSE(request.prevented());
    EXPECT_TRUE(window->operations().empty());
}

TEST(Tray, QuitItemShutsDownAndExitsWithZero) {
    HostApp host;
    host.set_up_identity();
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    const auto bridge = native::existing_bridge(host.handle());
    // The budget of a minute is far longer than the test should take, so the cancellation seen at
    // the end comes from quitting and not from a budget that ran out.
    const auto operation =
        vesk_client_core::transport::Operation::with_budget(std::chrono::minutes(1));
    // The result is kept in a variable, so the registration lasts until after the quit.
    auto tracked = native::TrackedOperation::register_operation(bridge, "sync-1", operation);
    ASSERT_TRUE(tracked);
    host.on_main([&] { host.trays->choose("vesk-quit"); });
    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(desktop_of(host).quitting.load());
    EXPECT_TRUE(operation.token.is_cancelled());
}

// There is nothing left to assert on: the test passes when both ways of opening, the direct call
// and the menu entry, return without a window.
TEST(Tray, OpenWindowWithoutAWindowDoesNothing) {
    HostApp host;
    host.backend->remove_window("main");
    host.on_main([&] { open_window(host.handle()); });
    host.on_main([&] { host.trays->choose("vesk-open"); });
}

}  // namespace
}  // namespace client_lib::desktop

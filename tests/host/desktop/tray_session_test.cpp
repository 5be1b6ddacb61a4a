// The tray and the close rules with the real toolkit: the GTK windowing
// layer on a private X server and session bus (each test in a session of its
// own, see tests/support/headless-session), the indicator over
// libayatana-appindicator, and a StatusNotifierWatcher in the test, playing
// the panel.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/desktop/desktop.hpp"
#include "host/native/bridge.hpp"
#include "shell/core/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/tray_indicator.hpp"
#include "tests/host/desktop/status_notifier_watcher.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/relay_fixture.hpp"

namespace client_lib::desktop {
namespace {

using namespace std::chrono_literals;
using testing::StatusNotifierWatcher;
using vesk_client_core::test_support::eventually;

// The host's application on the GTK layer, its loop on the test's main
// thread, wired as the start-up wires it.
class DesktopSession {
  public:
    // The order matters: the state and handlers are given to the builder before build, the slot is
    // filled once the handle exists, and the backend is attached last. A failure aborts the
    // process, because a constructor has no result to return and the rest of the test would use an
    // application that does not exist.
    DesktopSession() {
        // One opaque colour in RGBA, four bytes a pixel: 32 * 32 * 4 = 4096 bytes. The loop steps
        // by four to write one pixel at a time.
        pixels_.assign(32 * 32 * 4, 0);
        for (std::size_t i = 0; i < pixels_.size(); i += 4) {
            pixels_[i] = 0x20;
            pixels_[i + 1] = 0x80;
            pixels_[i + 2] = 0xd0;
            pixels_[i + 3] = 0xff;
        }
        vesk_shell::Description description;
        description.identity = {"Vesk Messenger", "0.3.0", "org.vesk.messenger", std::nullopt};
        vesk_shell::WindowConfig window;
        window.title = "Vesk Messenger";
        description.windows.push_back(window);
        description.default_window_icon = vesk_shell::Image{32, 32, pixels_};

        // The window handler needs the application's handle, which only exists after build. The
        // handler shares this slot and reads it when an event arrives; value() throws if that
        // happened before the slot was filled.
        auto slot = std::make_shared<std::optional<vesk_shell::AppHandle>>();
        vesk_shell::Builder builder;
        builder.manage<DesktopState>(std::make_shared<vesk_shell::gtk::IndicatorTrays>());
        builder.manage<native::NativeState>(
            [] { return std::make_shared<vesk_client_core::vault::testing::MemoryVault>(); });
        builder.on_window_event([slot](const vesk_shell::Window& w, vesk_shell::WindowEvent& e) {
            on_window_event(slot->value(), w, e);
        });
        builder.setup([](const vesk_shell::AppHandle& app) { setup(app); });
        auto built = builder.build(std::move(description));
        if (!built) {
            ADD_FAILURE() << built.error().text;
            std::abort();
        }
        app_.emplace(std::move(built).value());
        slot->emplace(app_->handle());
        vesk_shell::gtk::Hooks hooks;
        // The hook keeps a pointer to this session, so the session must stay at its address while
        // the backend can still call it. Until the hook runs, window_ is null.
        hooks.on_window = [this](GtkWindow* window, WebKitWebView*) { window_ = window; };
        auto backend = vesk_shell::gtk::open_backend(std::move(hooks));
        if (!backend) {
            ADD_FAILURE() << backend.error().text;
            std::abort();
        }
        app_->attach(std::move(*backend));
    }

    vesk_shell::AppHandle app() const { return app_->handle(); }

    // Runs the loop on this thread while the driver runs on another; the
    // exit code once the loop has ended.
    int run(const std::function<void()>& driver) {
        // The toolkit's loop has to stay on the calling thread, so the test's steps run beside it.
        // The driver must bring the loop to its end, or run never returns.
        std::thread driving([&] {
            driver();
            driven_ = true;
        });
        const int code = app_->run_until_exit(on_run_event);
        // Set before the join: drivers wait for loop_ended(), and setting it afterwards would
        // leave them waiting for a flag that depends on their own return.
        loop_ended_ = true;
        driving.join();
        return code;
    }

    // Runs the work on the main thread and waits for its result.
    template <class F>
    auto on_main(F work) -> decltype(work()) {
        using R = decltype(work());
        // Shared between the caller and the posted work, so that work which runs after the caller
        // gave up still has a promise to fulfil.
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        const bool posted = app().run_on_main_thread([promise, work] {
            if constexpr (std::is_void_v<R>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        });
        // After 20 seconds the failure is recorded and the caller goes on with a default value.
        // visible() then answers false, which can satisfy a wait for a hidden window, but the test
        // has failed already.
        if (!posted || future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the main loop did not run the work";
            if constexpr (!std::is_void_v<R>) {
                return R{};
            } else {
                return;
            }
        }
        return future.get();
    }

    // Widgets are read on the main thread only, as GTK requires. A window that was not created yet
    // counts as not visible.
    bool visible() {
        return on_main(
            [this] { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); });
    }
    bool iconified() {
        return on_main([this] {
            GdkWindow* gdk =
                window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
            // The state comes from the GdkWindow, which a widget has only once it is realized;
            // without one the answer is false. GDK updates it when the window system reports the
            // change, so it can lag behind iconify().
            return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        });
    }
    void close() {
        // Asks for the close as a click on the close button would, so the close rules get to
        // decide. GTK handles the request later in the loop, which is why callers poll for the
        // effect.
        on_main([this] { gtk_window_close(window_); });
    }
    void iconify() {
        on_main([this] { gtk_window_iconify(window_); });
    }
    bool loop_ended() const { return loop_ended_.load(); }

  private:
    // Declared before app_ and therefore destroyed after it, so the icon's bytes outlast the
    // application.
    std::vector<std::uint8_t> pixels_;
    std::optional<vesk_shell::App> app_;
    GtkWindow* window_ = nullptr;
    std::atomic<bool> driven_{false};
    // Written on the main thread and read on the driver's, hence atomic.
    std::atomic<bool> loop_ended_{false};
};

// Waits until the indicator is connected to the watcher and the host counts
// its tray as seen.
StatusNotifierWatcher::Item registered_item(StatusNotifierWatcher& watcher,
                                            DesktopSession& session) {
    auto item = watcher.wait_for_item();
    EXPECT_TRUE(item) << "no item registered with the watcher";
    EXPECT_TRUE(eventually([&] { return tray_shown(session.app()); }));
    // Without a registration the caller gets an item with empty strings; the failure is already
    // recorded above.
    return item.value_or(StatusNotifierWatcher::Item{});
}

TEST(TraySession, CloseHidesTheWindowWhileAWatcherHoldsTheIndicator) {
    // Created before the session, so the name is owned when the tray is built, and destroyed after
    // it.
    StatusNotifierWatcher watcher;
    DesktopSession session;
    const int code = session.run([&] {
        const auto item = registered_item(watcher, session);
        EXPECT_EQ(watcher.property(item, "Id"), "vesk-reception");
        EXPECT_EQ(watcher.property(item, "Title"), "Vesk Messenger");
        EXPECT_EQ(watcher.property(item, "IconName"), "vesk-reception");
        EXPECT_EQ(watcher.property(item, "Status"), "Active");
        // The icon lies in a private directory of the user's runtime directory.
        const std::string directory = watcher.property(item, "IconThemePath");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_NE(runtime, nullptr);
        // rfind with position 0 tests for a prefix. The added slash keeps a sibling out: with
        // /run/user/100 as the runtime directory, /run/user/1000/x does not match.
        EXPECT_EQ(directory.rfind(std::string(runtime) + "/", 0), 0u) << directory;
        struct stat st {};
        ASSERT_EQ(::stat(directory.c_str(), &st), 0) << directory;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(std::filesystem::exists(directory + "/vesk-reception.png"));
        const auto menu = watcher.menu(item);
        ASSERT_TRUE(menu.count("Ouvrir Vesk") == 1 && menu.count("Quitter Vesk") == 1);

        ASSERT_TRUE(session.visible());
        session.close();
        EXPECT_TRUE(eventually([&] { return !session.visible(); }));
        // The window is only hidden; had it been closed for real, the loop would have ended with
        // it.
        EXPECT_FALSE(session.loop_ended());

        EXPECT_TRUE(watcher.click(item, menu.at("Ouvrir Vesk")));
        EXPECT_TRUE(eventually([&] { return session.visible(); }));
        // Hidden a second time, so that the middle click has a window to bring back.
        session.close();
        EXPECT_TRUE(eventually([&] { return !session.visible(); }));
        // The middle click stands for the left click.
        EXPECT_TRUE(watcher.secondary_activate(item));
        EXPECT_TRUE(eventually([&] { return session.visible(); }));

        // Ends the loop and so lets run return.
        EXPECT_TRUE(watcher.click(item, menu.at("Quitter Vesk")));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(session.app().state<DesktopState>().quitting.load());
}

TEST(TraySession, AWindowHiddenToTheTrayIsShownWhenTheWatcherGoesAway) {
    // Held in an optional so that the test can destroy the watcher while the session goes on.
    std::optional<StatusNotifierWatcher> watcher(std::in_place);
    DesktopSession session;
    const int code = session.run([&] {
        // A failed ASSERT returns from this inner function only. The check after it still runs and
        // ends the loop with code 1, so the test fails instead of waiting in run for good.
        [&] {
            registered_item(*watcher, session);
            ASSERT_TRUE(session.visible());
            session.close();
            ASSERT_TRUE(eventually([&] { return !session.visible(); }));
            // The panel ends: the watcher's name loses its owner.
            watcher.reset();
            EXPECT_TRUE(eventually([&] { return session.visible(); }));
            EXPECT_FALSE(tray_shown(session.app()));
            // Without the tray, closing ends the program.
            session.close();
            // The wait has to finish before the check below, which would otherwise find the loop
            // still running and turn a good exit into code 1.
            EXPECT_TRUE(eventually([&] { return session.loop_ended(); }));
        }();
        if (!session.loop_ended()) {
            session.app().exit(1);
        }
    });
    EXPECT_EQ(code, 0);
}

TEST(TraySession, WithoutAWatcherClosingTheWindowEndsTheProgram) {
    DesktopSession session;
    const int code = session.run([&] {
        ASSERT_TRUE(session.visible());
        // The tray was built, but nobody can see it.
        EXPECT_TRUE(session.app().state<DesktopState>().tray_available.load());
        EXPECT_FALSE(tray_shown(session.app()));
        session.close();
        EXPECT_TRUE(eventually([&] { return session.loop_ended(); }));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(session.loop_ended());
}

// A window manager, so that a window can be minimised at all: twm with the
// server's built-in font, placing windows itself.
class WindowManager {
  public:
    WindowManager() {
        const std::string config =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/twmrc";
        // The temporary stream is flushed and closed at the end of this statement, before the
        // fork, so twm reads a complete file.
        std::ofstream(config) << "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                                 "IconFont \"fixed\"\nIconManagerFont \"fixed\"\nRandomPlacement\n"
                                 "UsePPosition \"on\"\n";
        // The child becomes twm, or leaves with 127 through _exit when it cannot be started,
        // without running the test program's exit handlers.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("LC_ALL", "C", 1);
            ::execlp("twm", "twm", "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~WindowManager() {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal. Waiting afterwards reaps the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

TEST(TraySession, OpenShowsAndUnminimisesAMinimisedWindow) {
    StatusNotifierWatcher watcher;
    DesktopSession session;
    // Started after the session and, as locals go in reverse order, ended before it.
    WindowManager manager;
    const int code = session.run([&] {
        const auto item = registered_item(watcher, session);
        const auto menu = watcher.menu(item);
        ASSERT_EQ(menu.count("Ouvrir Vesk"), 1u);
        // Once the window manager has taken the window, minimising works.
        ASSERT_TRUE(eventually([&] {
            session.iconify();
            return session.iconified();
        }));
        EXPECT_TRUE(watcher.click(item, menu.at("Ouvrir Vesk")));
        // Both are needed: a window can be shown and still be minimised.
        EXPECT_TRUE(eventually([&] { return !session.iconified() && session.visible(); }));

        // Minimised again, so the middle click starts from the same state as the menu entry did.
        ASSERT_TRUE(eventually([&] {
            session.iconify();
            return session.iconified();
        }));
        EXPECT_TRUE(watcher.secondary_activate(item));
        EXPECT_TRUE(eventually([&] { return !session.iconified() && session.visible(); }));
        EXPECT_TRUE(watcher.click(item, menu.at("Quitter Vesk")));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace client_lib::desktop

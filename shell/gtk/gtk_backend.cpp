/*
 * Runs the application's windows on the GTK main loop and connects them to the App. open_backend
 * checks the thread and the display and makes the backend; run_loop then builds the web context,
 * starts the loop and blocks until quit_loop. An idle callback opens the configured windows and
 * reports loop_ready. From there page messages reach the App as invocations, window signals arrive
 * through the WindowSignalSink methods, and events go out to the pages through emit. The window
 * list is shared between threads under windows_lock_.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/process_end.hpp"
#include "shell/core/scheme.hpp"
#include "shell/gtk/color_scheme.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/open_outside.hpp"
#include "shell/gtk/page_events.hpp"
#include "shell/gtk/page_messages.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window_backend.hpp"
#include "shell/gtk/window_factory.hpp"
#include "shell/gtk/window_signals.hpp"

namespace vesk_shell::gtk {
namespace {

class GtkBackend final : public Backend,
                         public WindowSignalSink,
                         public std::enable_shared_from_this<GtkBackend> {
  public:
    explicit GtkBackend(Hooks hooks) : hooks_(std::move(hooks)) {}

    bool post(std::function<void()> work) override { return post_to_main(std::move(work)); }

    // The text is copied into the posted work, so the caller's view need not outlive the call, and
    // the pages are touched only in emit_now on the main thread. The captured shared_ptr keeps the
    // backend alive until the work is done; shared_from_this needs an object owned by a
    // shared_ptr, as open_backend makes it. Once the loop is closed the event is dropped without a
    // report.
    void emit(std::string_view event, std::string payload_json) override {
        post_to_main([self = shared_from_this(), event = std::string(event),
                      payload = std::move(payload_json)] { self->emit_now(event, payload); });
    }

    std::shared_ptr<WindowBackend> window(std::string_view label) override {
        std::lock_guard lock(windows_lock_);
        for (const auto& window : windows_) {
            if (window->label() == label) {
                return window;
            }
        }
        return nullptr;
    }

    bool on_main_thread() const noexcept override { return gtk::on_main_thread(); }

    void run_loop(App& app) override {
        app_ = &app;
        auto data_dir = app.handle().app_data_dir();
        if (!data_dir) {
            vesk_shell::fatal("vesk", "no application data directory: " + data_dir.error().text);
        }
        name_program(app.description().identity.identifier);
        context_ = make_web_context(app.description(), web_storage(*data_dir));
        if (hooks_.on_context) {
            hooks_.on_context(context_);
        }
        follow_desktop_color_scheme();

        loop_ = g_main_loop_new(nullptr, FALSE);
        // The start is deferred to an idle source so that it happens inside the running loop: a
        // g_main_loop_quit issued before g_main_loop_run would be lost, while one issued from
        // start() ends the loop.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                static_cast<GtkBackend*>(self)->start();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_main_loop_run(loop_);
        // From here on post returns false, and work still queued will not run.
        close_main_loop();
    }

    void quit_loop() override {
        if (loop_ != nullptr) {
            g_main_loop_quit(loop_);
        }
    }

  private:
    // The windows' class (WM_CLASS on X11, the application id on Wayland) is
    // the application's identifier, which the desktop entry names as its
    // StartupWMClass; otherwise it would follow the executable's file name.
    static void name_program(const std::string& identifier) {
        if (identifier.empty()) {
            return;
        }
        g_set_prgname(identifier.c_str());
        gdk_set_program_class(identifier.c_str());
    }

    // The loop has started: the description's windows, then the application.
    void start() {
        for (const WindowConfig& config : app_->description().windows) {
            if (config.create) {
                open_window(config);
            }
        }
        app_->loop_ready();
    }

    // The order matters: messages and signals are connected and the window is in the list before
    // the page loads, so the page's first invocation can already find its window by label.
    void open_window(const WindowConfig& config) {
        ViewOptions options;
        options.controlled_by_automation = hooks_.controlled_by_automation;
        options.console_to_stdout = hooks_.console_to_stdout;
        options.open_outside = [this](std::string uri) {
            gtk::open_outside(*app_, hooks_.open_outside, std::move(uri));
        };
        WebKitWebView* view = make_web_view(context_, config, std::move(options));
        GtkWindow* gtk_window = make_window(config, app_->description().default_window_icon, view);

        auto window = std::make_shared<WindowBackendGtk>(config.label, gtk_window, view);
        connect_page_messages(
            webkit_web_view_get_user_content_manager(view), window,
            [this](Invocation invocation) { app_->invoke(std::move(invocation)); });
        connect_window_signals(gtk_window, view, window, *this);
        {
            std::lock_guard lock(windows_lock_);
            windows_.push_back(window);
        }
        if (hooks_.on_window) {
            hooks_.on_window(gtk_window, view);
        }
        const std::string page = std::string(app_origin) + "/" + config.page;
        webkit_web_view_load_uri(view, page.c_str());
        if (config.visible) {
            gtk_widget_show_all(GTK_WIDGET(gtk_window));
        } else {
            // A window that starts hidden still has its view marked as shown, because GTK displays
            // a child only when the child itself was shown; showing the window later then brings
            // up the page too.
            gtk_widget_show(GTK_WIDGET(view));
        }
    }

    void window_event(const std::shared_ptr<WindowBackendGtk>& window,
                      WindowEvent event) override {
        app_->window_event(Window(window), event);
    }

    void page_loaded(const std::string& label) override { app_->page_loaded(label); }

    // The emptiness test shares one lock with the erase. The exit is requested after the lock is
    // released, since the mutex is not recursive and a call back into window() would deadlock.
    // With two windows, the first to go leaves one entry and nothing more happens; the second
    // empties the list and requests the exit.
    void window_gone(const std::shared_ptr<WindowBackendGtk>& window) override {
        bool last = false;
        {
            std::lock_guard lock(windows_lock_);
            std::erase(windows_, window);
            last = windows_.empty();
        }
        if (last) {
            app_->request_exit(std::nullopt);
        }
    }

    // Main thread.
    void emit_now(const std::string& event, const std::string& payload) {
        // The views are collected under the lock and called without it, so WebKit never runs while
        // other threads wait for the list. A window without a view is skipped.
        std::vector<WebKitWebView*> views;
        {
            std::lock_guard lock(windows_lock_);
            for (const auto& window : windows_) {
                if (window->web_view() != nullptr) {
                    views.push_back(window->web_view());
                }
            }
        }
        emit_to_pages(views, event, payload);
    }

    Hooks hooks_;
    App* app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex windows_lock_;
    std::vector<std::shared_ptr<WindowBackendGtk>> windows_;
};

}  // namespace

vesk_client_core::Result<std::shared_ptr<Backend>, Failure> open_backend(Hooks hooks) {
    if (!on_main_thread()) {
        return Failure{"the windowing layer must start on the main thread"};
    }
    // Unlike gtk_init, which ends the process when no display opens, this check returns false, so
    // the caller gets a Failure to report.
    if (!gtk_init_check(nullptr, nullptr)) {
        return Failure{
            "cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY names one "
            "that answers)"};
    }
    return std::shared_ptr<Backend>(std::make_shared<GtkBackend>(std::move(hooks)));
}

}  // namespace vesk_shell::gtk

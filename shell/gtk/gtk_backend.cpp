#include "shell/gtk/gtk_backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/modules/opener.hpp"
#include "shell/core/process_end.hpp"
#include "shell/core/scheme.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/color_scheme.hpp"
#include "shell/gtk/crash_reloads.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/page_messages.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window_backend.hpp"

namespace vesk_shell::gtk {
namespace {

class GtkBackend;

// Signal data of one window.
struct WindowLink {
    GtkBackend* backend;
    std::shared_ptr<WindowBackendGtk> window;
};

// Signal data of one window's view for its page's loads.
struct PageLink {
    GtkBackend* backend;
    std::string label;
};

class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
  public:
    explicit GtkBackend(Hooks hooks) : hooks_(std::move(hooks)) {}

    bool post(std::function<void()> work) override { return post_to_main(std::move(work)); }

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
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                static_cast<GtkBackend*>(self)->start();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_main_loop_run(loop_);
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

    void open_window(const WindowConfig& config) {
        ViewOptions options;
        options.controlled_by_automation = hooks_.controlled_by_automation;
        options.console_to_stdout = hooks_.console_to_stdout;
        options.open_outside = [this](std::string uri) { open_outside(std::move(uri)); };
        WebKitWebView* view = make_web_view(context_, config, std::move(options));

        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gtk_window = GTK_WINDOW(widget);
        gtk_window_set_title(gtk_window, config.title.c_str());
        gtk_window_set_default_size(gtk_window, static_cast<int>(config.width),
                                    static_cast<int>(config.height));
        gtk_window_set_resizable(gtk_window, config.resizable ? TRUE : FALSE);
        gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
        set_icon(gtk_window, app_->description().default_window_icon);
        gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

        auto window = std::make_shared<WindowBackendGtk>(config.label, gtk_window, view);
        connect_page_messages(
            webkit_web_view_get_user_content_manager(view), window,
            [this](Invocation invocation) { app_->invoke(std::move(invocation)); });
        connect_window(widget, view, window);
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
            gtk_widget_show_all(widget);
        } else {
            gtk_widget_show(GTK_WIDGET(view));
        }
    }

    static void set_icon(GtkWindow* window, const Image& icon) {
        const std::size_t size = std::size_t{icon.width} * icon.height * 4;
        if (icon.width == 0 || icon.rgba.size() != size) {
            return;
        }
        GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        g_bytes_unref(bytes);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }

    void connect_window(GtkWidget* widget, WebKitWebView* view,
                        const std::shared_ptr<WindowBackendGtk>& window) {
        auto* link = new WindowLink{this, window};
        auto on = [&](const char* signal, GCallback handler) {
            g_signal_connect_data(widget, signal, handler, link, nullptr, GConnectFlags{});
        };
        on("delete-event", G_CALLBACK(on_delete));
        on("focus-in-event", G_CALLBACK(on_focus_in));
        on("focus-out-event", G_CALLBACK(on_focus_out));
        on("notify::visible", G_CALLBACK(on_visible));
        on("notify::is-active", G_CALLBACK(on_active));
        // Last, so that it owns the link: destroy is the window's last signal.
        auto forget = [](gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); };
        g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), link, forget,
                              GConnectFlags{});
        // window.close() of the page and WebDriver's closing of the window.
        g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), widget);
        g_signal_connect_data(
            view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
            new CrashReloads(),
            [](gpointer data, GClosure*) { delete static_cast<CrashReloads*>(data); },
            GConnectFlags{});
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
        g_signal_connect_data(
            view, "load-changed", G_CALLBACK(on_load_changed), new PageLink{this, window->label()},
            [](gpointer data, GClosure*) { delete static_cast<PageLink*>(data); }, GConnectFlags{});
    }

    void window_event(const WindowLink& link, WindowEvent event) {
        app_->window_event(Window(link.window), event);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* link = static_cast<WindowLink*>(data);
        CloseRequest request;
        link->backend->window_event(*link, CloseRequested{&request});
        return request.prevented() ? TRUE : FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* link = static_cast<WindowLink*>(data);
        link->backend->window_event(*link, Focused{true});
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* link = static_cast<WindowLink*>(data);
        link->backend->window_event(*link, Focused{false});
        return FALSE;
    }

    static void on_visible(GtkWidget* widget, GParamSpec*, gpointer data) {
        static_cast<WindowLink*>(data)->window->mirror_visible(gtk_widget_get_visible(widget));
    }

    static void on_active(GtkWidget* widget, GParamSpec*, gpointer data) {
        static_cast<WindowLink*>(data)->window->mirror_active(
            gtk_window_is_active(GTK_WINDOW(widget)));
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* link = static_cast<WindowLink*>(data);
        link->window->mirror_visible(false);
        link->window->mirror_active(false);
        link->backend->window_event(*link, Destroyed{});
        link->window->forget_widgets();
        link->backend->forget(link->window);
    }

    // A web process that crashed (or that WebKit ended for its memory)
    // leaves a blank view: the page is loaded again, within the budget. An
    // end asked for through the API is left alone.
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data) {
        std::fprintf(stderr, "vesk: the web process ended (%s)\n",
                     reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                     : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                        : "terminated");
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            return;
        }
        auto* crashes = static_cast<CrashReloads*>(data);
        switch (crashes->crashed(CrashReloads::Clock::now())) {
            case CrashReloads::Verdict::reload:
                webkit_web_view_reload(view);
                break;
            case CrashReloads::Verdict::give_up:
                std::fputs("vesk: the web process keeps ending; the window is no longer reloaded\n",
                           stderr);
                break;
            case CrashReloads::Verdict::given_up:
                break;
        }
    }

    // A new document in the view: the page that was there is gone.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) {
            const auto* link = static_cast<PageLink*>(data);
            link->backend->app_->page_loaded(link->label);
        }
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer) {
        // A refused navigation cancels its load; that is not worth a line.
        if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
            !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
            std::fprintf(stderr, "vesk: %s did not load: %s\n", uri, error->message);
        }
        return FALSE;
    }

    void forget(const std::shared_ptr<WindowBackendGtk>& window) {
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

    // Main thread. Our pages only: a view that somehow shows another page
    // hears nothing.
    void emit_now(const std::string& event, const std::string& payload) {
        if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
            !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
            return;
        }
        std::vector<WebKitWebView*> views;
        {
            std::lock_guard lock(windows_lock_);
            for (const auto& window : windows_) {
                if (window->web_view() != nullptr) {
                    views.push_back(window->web_view());
                }
            }
        }
        const std::string body(emit_function_body);
        for (WebKitWebView* view : views) {
            const char* uri = webkit_web_view_get_uri(view);
            if (uri == nullptr || !is_app_page(uri)) {
                continue;
            }
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.c_str()));
            g_variant_builder_add(&arguments, "{sv}", "payloadText",
                                  g_variant_new_string(payload.c_str()));
            webkit_web_view_call_async_javascript_function(
                view, body.c_str(), static_cast<gssize>(body.size()),
                g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }

    // Main thread: the opener's scope check and launch run on the blocking
    // pool, so the desktop's slowness never stalls the loop.
    void open_outside(std::string uri) {
        if (hooks_.open_outside) {
            hooks_.open_outside(std::move(uri));
            return;
        }
        const AccessRules* rules = &app_->description().access;
        app_->handle().runtime().blocking_pool().submit(
            [rules, uri = std::move(uri)] { (void)modules::open_url(*rules, uri); });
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
    if (!gtk_init_check(nullptr, nullptr)) {
        return Failure{
            "cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY names one "
            "that answers)"};
    }
    return std::shared_ptr<Backend>(std::make_shared<GtkBackend>(std::move(hooks)));
}

}  // namespace vesk_shell::gtk

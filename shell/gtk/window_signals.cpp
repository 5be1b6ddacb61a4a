#include "shell/gtk/window_signals.hpp"

#include <cstdio>

#include "shell/gtk/crash_reloads.hpp"

namespace vesk_shell::gtk {
namespace {

// Signal data of one window.
struct WindowLink {
    WindowSignalSink* sink;
    std::shared_ptr<WindowBackendGtk> window;
};

// Signal data of one window's view for its page's loads.
struct PageLink {
    WindowSignalSink* sink;
    std::string label;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    CloseRequest request;
    link->sink->window_event(link->window, CloseRequested{&request});
    return request.prevented() ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->sink->window_event(link->window, Focused{true});
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->sink->window_event(link->window, Focused{false});
    return FALSE;
}

void on_visible(GtkWidget* widget, GParamSpec*, gpointer data) {
    static_cast<WindowLink*>(data)->window->mirror_visible(gtk_widget_get_visible(widget));
}

void on_active(GtkWidget* widget, GParamSpec*, gpointer data) {
    static_cast<WindowLink*>(data)->window->mirror_active(gtk_window_is_active(GTK_WINDOW(widget)));
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->window->mirror_visible(false);
    link->window->mirror_active(false);
    link->sink->window_event(link->window, Destroyed{});
    link->window->forget_widgets();
    link->sink->window_gone(link->window);
}

// A web process that crashed (or that WebKit ended for its memory) leaves a
// blank view: the page is loaded again, within the budget. An end asked for
// through the API is left alone.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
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
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        const auto* link = static_cast<PageLink*>(data);
        link->sink->page_loaded(link->label);
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // A refused navigation cancels its load; that is not worth a line.
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
        !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        std::fprintf(stderr, "vesk: %s did not load: %s\n", uri, error->message);
    }
    return FALSE;
}

}  // namespace

void connect_window_signals(GtkWindow* window, WebKitWebView* view,
                            const std::shared_ptr<WindowBackendGtk>& backend,
                            WindowSignalSink& sink) {
    GtkWidget* widget = GTK_WIDGET(window);
    auto* link = new WindowLink{&sink, backend};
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
        view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), new CrashReloads(),
        [](gpointer data, GClosure*) { delete static_cast<CrashReloads*>(data); },
        GConnectFlags{});
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(on_load_changed), new PageLink{&sink, backend->label()},
        [](gpointer data, GClosure*) { delete static_cast<PageLink*>(data); }, GConnectFlags{});
}

}  // namespace vesk_shell::gtk

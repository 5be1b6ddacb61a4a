// vesk_messenger_timing: the whole program (client::main, the start-up of
// vesk-messenger) with hooks that only report when its page is ready, for the
// whole-program benchmark. It writes on standard output, each time on the
// monotonic clock (nanoseconds):
//   "loaded NS"      when the main view's page has loaded (load-changed FINISHED)
//   "workspace NS"   when the page first shows the workspace (an identity exists)
//   "onboarding NS"  or the onboarding (no identity yet)
// The page is looked at every 5 ms from the load on, and no more once one of
// the two screens was seen.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "host/lib/backend_hooks.hpp"

namespace client_lib {
namespace {

constexpr const char* which_screen =
    "document.querySelector('.workspace') ? 'workspace' : "
    "document.querySelector('.onboarding') ? 'onboarding' : ''";

void report(const char* what) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %lld\n", what, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

gboolean look(gpointer view);

void looked(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    char* screen = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                                    : nullptr;
    if (screen != nullptr && screen[0] != '\0') {
        report(screen);
    } else {
        g_timeout_add(5, look, view);
    }
    g_free(screen);
    if (value != nullptr) {
        g_object_unref(value);
    }
}

gboolean look(gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), which_screen, -1, nullptr, nullptr,
                                        nullptr, looked, nullptr);
    return G_SOURCE_REMOVE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        report("loaded");
        look(view);
    }
}

}  // namespace

vesk_shell::gtk::Hooks backend_hooks() {
    vesk_shell::gtk::Hooks hooks;
    hooks.on_window = [](GtkWindow*, WebKitWebView* view) {
        g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    };
    return hooks;
}

}  // namespace client_lib

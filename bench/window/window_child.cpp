/*
 * Opens one of two windows in the current process and prints the time at which its page finished
 * loading. Both paths connect the same handler to their web view, so the two figures mark the same
 * event and can be compared. After that the process stays in its main loop.
 */
#include "bench/window/window_child.hpp"

#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "host/lib/assets.hpp"
#include "host/lib/run.hpp"
#include "shell/core/app.hpp"
#include "shell/core/modules/opener.hpp"
#include "shell/core/modules/process.hpp"
#include "shell/core/modules/store.hpp"
#include "shell/core/modules/updater.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace vesk_bench {
namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // The signal also fires for earlier stages of the load, which must not print a line.
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("loaded %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // Standard output is fully buffered when it is a pipe, so without the flush the line would sit
    // in the buffer while the main loop idles.
    std::fflush(stdout);
}

}  // namespace

void run_vesk_window() {
    vesk_shell::Builder builder;
    builder.module(vesk_shell::modules::opener());
    builder.module(vesk_shell::modules::process());
    builder.module(vesk_shell::modules::store());
    builder.module(vesk_shell::modules::updater());
    auto app = builder.build(client_lib::run::on_description_thread(
        [] { return client_lib::run::inner(client_lib::assets::table()); }));
    vesk_shell::gtk::Hooks hooks;
    hooks.on_window = [](GtkWindow*, WebKitWebView* view) {
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    };
    auto backend = vesk_shell::gtk::open_backend(std::move(hooks));
    if (!app || !backend) {
        std::fputs("window_bench: no application or no display\n", stderr);
        // Leaves without exit handlers or static destructors; a reader of standard output then
        // sees end of file with no "loaded" line.
        std::_Exit(2);
    }
    app->attach(std::move(*backend));
    app->run([](const vesk_shell::AppHandle&, const vesk_shell::RunEvent&) {});
}

void run_bare_window() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    // Connected before the page is loaded, so that no event is missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><title>bare</title><h1>Vesk Messenger</h1>",
                              "https://bare.invalid/");
    gtk_main();
    std::_Exit(0);
}

}  // namespace vesk_bench

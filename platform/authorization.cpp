#include "platform/authorization.hpp"

#include <glib.h>

#include <atomic>

#include "platform/availability.hpp"
#include "platform/boundary.h"
#include "platform/session.hpp"

namespace vesk_platform {
namespace {

constexpr const char* settings_program = "gnome-control-center";
constexpr const char* settings_panel = "notifications";

// A report waits for the main loop. Set and cleared on the main thread.
std::atomic<bool> report_pending{false};

gboolean report_permission(gpointer) {
    report_pending = false;
    vesk_apple_notification_permission_changed();
    return G_SOURCE_REMOVE;
}

bool open_settings() {
    gchar* program = g_find_program_in_path(settings_program);
    if (program == nullptr) {
        return false;
    }
    // Started directly, without a shell.
    gchar* argv[] = {program, const_cast<gchar*>(settings_panel), nullptr};
    GError* error = nullptr;
    bool started =
        g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    g_free(program);
    return started;
}

}  // namespace

std::int32_t permission_action(bool settings) {
    if (!on_main_thread() || !desktop_entry_installed() || !Session::get()) {
        return -1;
    }
    if (report_pending) {
        return 1;
    }
    if (settings) {
        return open_settings() ? 0 : -1;
    }
    report_pending = true;
    // The process's main loop: the global default context.
    g_idle_add(report_permission, nullptr);
    return 0;
}

}  // namespace vesk_platform

/*
 * Binds the names that the web interface calls over IPC to the handlers that answer them. Start-up
 * passes the finished table to the shell's builder before the application is built, so a command
 * missing here is answered as not found.
 */
#include "host/lib/command_table.hpp"

#include "host/native/small_commands.hpp"
#include "host/native/repository.hpp"
#include "host/native/send.hpp"
#include "host/native/sync.hpp"
#include "host/native/tcp_request.hpp"

namespace client_lib {

vesk_shell::CommandTable command_table() {
    namespace commands = native::commands;
    vesk_shell::CommandTable table;
    // Each string must equal the name the page sends, letter for letter: "Native_send" would not
    // reach native_send. Only native_repository is registered as deferred, and its name is
    // repeated in the secret_arguments call below, so rename both together.
    table.add_deferred("native_repository", commands::native_repository)
        .add("native_send", commands::native_send)
        .add("native_sync", commands::native_sync)
        .add("native_cancel", commands::native_cancel)
        .add("native_reception_wake", commands::native_reception_wake)
        .add("native_reception_status", commands::native_reception_status)
        .add("native_visible_peer", commands::native_visible_peer)
        .add("native_continued_sync", native::continued::native_continued_sync)
        .add("native_notification_permission", commands::native_notification_permission)
        .add("native_notification_permission_action",
             commands::native_notification_permission_action)
        .add("native_battery_settings", native_battery_settings)
        .add("native_ios_test_mode", native::ios_test_mode::native_ios_test_mode)
        .add("native_desktop_tray_available", native_desktop_tray_available)
        .add("tcp_request", tcp_request);
    // The recovery phrase of "createIdentity" and the legacy secret keys of
    // "migrationBegin" travel in its arguments.
    table.secret_arguments("native_repository");
    return table;
}

}  // namespace client_lib

#pragma once

// The IPC command handlers of the host, each as the dispatcher runs it: the
// page's JSON arguments in, a JSON value or a failure text out. Arguments are
// read in the order of the command's table row; the first missing or refused
// one ends the call with the shell's argument-error text before anything else.

#include "shell/core/command.hpp"

namespace client_lib {

namespace native {

namespace commands {

using vesk_shell::awaitable;
using vesk_shell::Reply;
using vesk_shell::Request;

// `peer` (optional text), `expectedGeneration`: sets the visible peer while
// the main window is in view and focused, else clears it.
awaitable<Reply> native_visible_peer(const Request& request);
// No arguments: "not-requested", "granted" or "denied".
awaitable<Reply> native_notification_permission(const Request& request);
// `settings`: asks for the permission or opens the settings, on the main thread.
awaitable<Reply> native_notification_permission_action(const Request& request);
// `requestId`: cancels that tracked request, if any.
awaitable<Reply> native_cancel(const Request& request);
// `expectedGeneration`: wakes the poll loop.
awaitable<Reply> native_reception_wake(const Request& request);
// `expectedGeneration`: the ReceptionStatus.
awaitable<Reply> native_reception_status(const Request& request);

}  // namespace commands

namespace continued {
// `action`, `expectedGeneration`: the fixed unsupported status.
vesk_shell::awaitable<vesk_shell::Reply> native_continued_sync(const vesk_shell::Request& request);
}  // namespace continued

namespace ios_test_mode {
// `mode` (optional), `expectedGeneration`: {"supported":false,"mode":"all"}.
vesk_shell::awaitable<vesk_shell::Reply> native_ios_test_mode(const vesk_shell::Request& request);
}  // namespace ios_test_mode

}  // namespace native

// `open`: the text "unsupported".
vesk_shell::awaitable<vesk_shell::Reply> native_battery_settings(
    const vesk_shell::Request& request);
// No arguments: whether closing the window keeps the program running.
vesk_shell::awaitable<vesk_shell::Reply> native_desktop_tray_available(
    const vesk_shell::Request& request);

}  // namespace client_lib

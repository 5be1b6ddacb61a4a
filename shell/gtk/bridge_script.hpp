#pragma once

// The page bridge: the script that WebKit runs at document start in the main
// frame, before any script of the page. It defines two frozen, non-writable
// globals:
// - window.__veskShell = {invoke(cmd, args), invokeText(cmd, args),
//   listen(name, handler)}: invoke
//   posts {cmd, args} (args as JSON text, {} when omitted) to the script
//   message handler "vesk" and settles with the parsed answer (null for none)
//   or rejects with the host's text as a plain string; invokeText is the
//   same call settling with the answer's JSON text as it came (null for
//   none); listen registers through "plugin:event|listen" and resolves with
//   an async unlisten;
// - window.__veskEmit(name, payloadText): called by the host with the event's
//   name and JSON text as arguments; hands the parsed payload to every handler
//   listening to that name.

#include <string_view>

namespace vesk_shell::gtk {

// The name of the script message handler (window.webkit.messageHandlers.vesk).
inline constexpr std::string_view message_handler_name = "vesk";

std::string_view bridge_script();

// The body that the host runs with the arguments name and payloadText.
inline constexpr std::string_view emit_function_body = "window.__veskEmit(name, payloadText);";

}  // namespace vesk_shell::gtk

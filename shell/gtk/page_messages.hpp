#pragma once

// The page → host road: the "vesk" script message handler with reply of a
// web view's content manager. Each message {cmd, args} (args as JSON text)
// becomes an Invocation whose resolver answers the page's promise on the main
// thread: a value as its JSON text, which the bridge parses, a failure as an
// error with the text, which the bridge turns into a plain string.
// Messages are accepted only from the window "main" while its page is on our
// scheme; anything else is rejected without reaching the application.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "shell/core/command.hpp"
#include "shell/gtk/window_backend.hpp"

namespace vesk_shell::gtk {

inline constexpr std::string_view refused_page_text = "not allowed: calls from this page";
inline constexpr std::string_view malformed_call_text = "invalid call: expected {cmd, args}";

using InvocationSink = std::function<void(Invocation)>;

// Main thread. Registers the handler and the bridge script on the content
// manager of the window's web view.
void connect_page_messages(WebKitUserContentManager* manager,
                           std::shared_ptr<WindowBackendGtk> window, InvocationSink sink);

// The answer sink of one message: delivers on the main thread, holding the
// reply (and the script context it came from) until then.
AnswerSink reply_sink(WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace vesk_shell::gtk

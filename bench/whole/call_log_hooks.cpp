// vesk_messenger_calls: the program (host/main.cpp) as vesk-messenger-automation
// builds it, WebKit automation allowed for a WebDriver session, with a log of
// the page's calls on its bridge, for the whole-program benchmark.
//
// A script that runs before the bridge's own wraps the page's message channel,
// so every call the page makes (window.__veskShell.invoke and listen) goes
// through the log: window.__benchCalls.take() answers and empties the list of
// calls answered since the last take, {answered, pending (the count of calls
// still waiting for their answer, kept for a later take)}, each answered call
// {cmd, op (the repository operation, if any), at (performance.now() when
// posted), ms (to the host's answer), bytes (the answer's length, -1 for a
// refusal)}; window.__benchCalls.post(message)
// posts past the log, for the benchmark's own calls, and answers the host's
// text unparsed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "host/lib/backend_hooks.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "tests/support/webdriver_automation.hpp"

namespace client_lib {
namespace {

constexpr const char* call_log = R"js((() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.vesk;
  if (!channel || window.__benchCalls) {
    return;
  }
  const post = channel.postMessage.bind(channel);
  const now = performance.now.bind(performance);
  const parse = JSON.parse;
  let calls = [];
  const operation = (message) => {
    try {
      const command = parse(message.args).command;
      return command && typeof command.operation === "string" ? command.operation : null;
    } catch (error) {
      return null;
    }
  };
  channel.postMessage = (message) => {
    const call = { cmd: String(message && message.cmd), op: operation(message), at: now(),
                   ms: null, bytes: null };
    calls.push(call);
    const sent = post(message);
    Promise.resolve(sent).then((answer) => {
      call.ms = now() - call.at;
      call.bytes = typeof answer === "string" ? answer.length : 0;
    }, () => {
      call.ms = now() - call.at;
      call.bytes = -1;
    });
    return sent;
  };
  Object.defineProperty(window, "__benchCalls", {
    value: Object.freeze({
      take: () => {
        const answered = calls.filter((call) => call.ms !== null);
        calls = calls.filter((call) => call.ms === null);
        return { answered, pending: calls.length };
      },
      post,
    }),
  });
})();
)js";

void add_script(WebKitUserContentManager* manager, const char* source) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

vesk_shell::gtk::Hooks backend_hooks() {
    static WebKitWebView* main_view = nullptr;
    vesk_shell::gtk::Hooks hooks;
    hooks.controlled_by_automation = true;
    hooks.on_context = [](WebKitWebContext* context) {
        vesk_testing::allow_webdriver(context, &main_view, "vesk-messenger");
    };
    hooks.on_window = [](GtkWindow*, WebKitWebView* view) {
        main_view = view;
        // The bridge's script is the only one the shell adds: the log goes
        // before it, so the bridge takes the logged channel.
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_remove_all_scripts(manager);
        add_script(manager, call_log);
        add_script(manager, std::string(vesk_shell::gtk::bridge_script()).c_str());
    };
    return hooks;
}

}  // namespace client_lib

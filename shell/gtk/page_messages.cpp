/*
 * Turns script messages from a page into Invocations and carries the answers back. on_message
 * wraps the reply in a Resolver before it checks anything, so rejected and accepted calls are
 * answered by the same path: the sink made by reply_sink posts the answer to the main loop, where
 * PendingReply hands it to WebKit. The sink and the posted work share one PendingReply, and the
 * last of them to go releases the reply, on whichever thread that happens.
 */
#include "shell/gtk/page_messages.hpp"

#include <string>
#include <utility>

#include "shell/core/scheme.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/main_thread.hpp"

namespace vesk_shell::gtk {
namespace {

// A reply and its script context, released on the main thread: WebKit
// answers a reply that is released unanswered, and that is main-thread work.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // Captures the two pointers by value, not this: posted work runs after the object is gone.
        auto release = [reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (on_main_thread()) {
            release();
        } else {
            // Once the loop has ended nothing answers any more; the process
            // is about to end and the two references are left to it.
            post_to_main(release);
        }
    }

    // Main thread. A value goes as its JSON text, which the bridge parses.
    void deliver(const Answer& answer) {
        if (!answer.ok) {
            webkit_script_message_reply_return_error_message(reply_, answer.text.c_str());
            return;
        }
        // Borrows the answer's text without copying it, so the answer must outlive these bytes;
        // the explicit size spares a search for the terminator.
        GBytes* bytes = g_bytes_new_static(answer.text.data(), answer.text.size());
        JSCValue* text = jsc_value_new_string_from_bytes(context_, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply_, text);
        g_object_unref(text);
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// One per connected handler, owned by the signal connection and freed by delete_link.
struct MessageLink {
    std::shared_ptr<WindowBackendGtk> window;
    InvocationSink sink;
};

// Takes ownership of a GLib-allocated string and frees it; null becomes an empty string.
std::string take_text(char* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// The member as a string, or nothing when absent or of another type.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
    JSCValue* member = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (member != nullptr && jsc_value_is_string(member)) {
        out = take_text(jsc_value_to_string(member));
    }
    if (member != nullptr) {
        g_object_unref(member);
    }
    return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* link = static_cast<MessageLink*>(data);
    Resolver resolver(reply_sink(reply, jsc_value_get_context(value)));

    WebKitWebView* view = link->window->web_view();
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // The null test must come before is_app_page, which is given the URI as text.
    if (link->window->label() != "main" || uri == nullptr || !is_app_page(uri)) {
        resolver.reject(std::string(refused_page_text));
        return TRUE;
    }
    std::optional<std::string> command;
    std::optional<std::string> args;
    if (jsc_value_is_object(value)) {
        command = string_member(value, "cmd");
        args = string_member(value, "args");
    }
    // Both members must be strings: {cmd: "x", args: {}} is rejected, because args has to arrive
    // already serialised.
    if (!command || !args) {
        resolver.reject(std::string(malformed_call_text));
        return TRUE;
    }
    link->sink(Invocation{std::move(*command), std::move(*args), Caller{link->window->label(), uri},
                          std::move(resolver)});
    return TRUE;
}

void delete_link(gpointer data, GClosure*) {
    delete static_cast<MessageLink*>(data);
}

}  // namespace

// std::function needs a copyable target, so the PendingReply is held through a shared_ptr.
AnswerSink reply_sink(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>(reply, context);
    return [pending](Answer answer) {
        // Posts even when already on the main thread, so a rejection made inside on_message is
        // delivered on a later turn of the loop, after the handler has returned.
        post_to_main([pending, answer = std::move(answer)] { pending->deliver(answer); });
    };
}

void connect_page_messages(WebKitUserContentManager* manager,
                           std::shared_ptr<WindowBackendGtk> window, InvocationSink sink) {
    const std::string signal =
        "script-message-with-reply-received::" + std::string(message_handler_name);
    // Connected before the handler is registered, so that no message can arrive without a
    // listener.
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                          new MessageLink{std::move(window), std::move(sink)}, delete_link,
                          GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(message_handler_name).c_str(), nullptr);

    const std::string source(bridge_script());
    // Injected at document start, the bridge is in place before the page's own scripts run;
    // subframes do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace vesk_shell::gtk

#include "shell/gtk/page_messages.hpp"

#include <sodium.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/value/json.hpp"

#include "shell/core/scheme.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/main_thread.hpp"

namespace vesk_shell::gtk {
namespace {

namespace json = vesk_client_core::json;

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

// A string member of the message, whole: its UTF-8 bytes up to its length,
// NULs included. A JavaScript string is UTF-16 and one with a lone surrogate
// has no UTF-8 form (WebKit's conversion stops short at it): such a text is
// not well formed, and `bytes` then holds its well-formed form (U+FFFD for
// each lone surrogate), fit only for showing it.
struct PageText {
    std::string bytes;
    bool well_formed = false;
};

// The converted string's buffer is ours alone: it is wiped before it goes,
// since an argument text may hold a secret. The string itself, in the
// message WebKit hands us, is out of our reach until WebKit drops it.
std::string take_bytes(GBytes* bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    std::string out;
    if (size > 0) {
        // Room for the JSON reader to read the text in place, without a copy.
        out.reserve(size + json::read_padding);
        out.assign(static_cast<const char*>(data), size);
        sodium_memzero(const_cast<void*>(data), size);
    }
    g_bytes_unref(bytes);
    return out;
}

// (s) => null for a well-formed string, else its well-formed form; one per
// script context, which is the UI process's own and not the page's.
JSCValue* well_formed_check(JSCContext* context) {
    static const char key[] = "vesk-well-formed-check";
    auto* check = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), key));
    if (check == nullptr) {
        check =
            jsc_context_evaluate(context, "(s) => s.isWellFormed() ? null : s.toWellFormed()", -1);
        g_object_set_data_full(G_OBJECT(context), key, check, g_object_unref);
    }
    return check;
}

PageText page_text(JSCValue* string) {
    JSCContext* context = jsc_value_get_context(string);
    JSCValue* repaired =
        jsc_value_function_call(well_formed_check(context), JSC_TYPE_VALUE, string, G_TYPE_NONE);
    PageText out;
    if (repaired != nullptr && jsc_value_is_string(repaired)) {
        out.bytes = take_bytes(jsc_value_to_string_as_bytes(repaired));
    } else if (repaired != nullptr && jsc_value_is_null(repaired)) {
        out.bytes = take_bytes(jsc_value_to_string_as_bytes(string));
        out.well_formed = true;
    }
    if (repaired != nullptr) {
        g_object_unref(repaired);
    }
    jsc_context_clear_exception(context);
    return out;
}

// The member as a string, or nothing when absent or of another type.
std::optional<PageText> string_member(JSCValue* object, const char* name) {
    JSCValue* member = jsc_value_object_get_property(object, name);
    std::optional<PageText> out;
    if (member != nullptr && jsc_value_is_string(member)) {
        out = page_text(member);
    }
    if (member != nullptr) {
        g_object_unref(member);
    }
    return out;
}

// A command name as an answer's text shows it: the answer travels as a C
// string, so each NUL shows as U+FFFD.
std::string shown_name(std::string name) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    for (std::size_t at = name.find('\0'); at != std::string::npos;
         at = name.find('\0', at + replacement.size())) {
        name.replace(at, 1, replacement);
    }
    return name;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* link = static_cast<MessageLink*>(data);
    Resolver resolver(reply_sink(reply, jsc_value_get_context(value)));

    WebKitWebView* view = link->window->web_view();
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (link->window->label() != "main" || uri == nullptr || !is_app_page(uri)) {
        resolver.reject(std::string(refused_page_text));
        return TRUE;
    }
    std::optional<PageText> command;
    std::optional<PageText> args;
    if (jsc_value_is_object(value)) {
        command = string_member(value, "cmd");
        args = string_member(value, "args");
    }
    if (!command || !args) {
        resolver.reject(std::string(malformed_call_text));
        return TRUE;
    }
    // No command has a NUL in its name, and a name that is not well formed
    // names none either; the rest of the name must not decide which runs.
    if (!command->well_formed || command->bytes.find('\0') != std::string::npos) {
        resolver.reject(not_found_text(shown_name(std::move(command->bytes))));
        return TRUE;
    }
    // A NUL in the argument text stays in it, and the JSON reader refuses it.
    if (!args->well_formed) {
        resolver.reject(std::string(malformed_call_text));
        return TRUE;
    }
    link->sink(Invocation{std::move(command->bytes), std::move(args->bytes),
                          Caller{link->window->label(), uri}, std::move(resolver)});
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

/*
 * Sends one event to the views by calling the bridge's emit function in their pages.
 */
#include "shell/gtk/page_events.hpp"

#include "shell/core/scheme.hpp"
#include "shell/gtk/bridge_script.hpp"

namespace vesk_shell::gtk {

void emit_to_pages(const std::vector<WebKitWebView*>& views, const std::string& event,
                   const std::string& payload) {
    // g_variant_new_string needs valid UTF-8. With an explicit length the check also fails on an
    // embedded NUL, so c_str() below passes the whole text.
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
        !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
        return;
    }
    const std::string body(emit_function_body);
    for (WebKitWebView* view : views) {
        const char* uri = webkit_web_view_get_uri(view);
        // The address is null until a view has started to load something.
        if (uri == nullptr || !is_app_page(uri)) {
            continue;
        }
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "payloadText",
                              g_variant_new_string(payload.c_str()));
        // Name and payload travel as arguments, not as script text, so they need no quoting. The
        // call consumes the floating variant, hence a new one per view.
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments),
            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace vesk_shell::gtk

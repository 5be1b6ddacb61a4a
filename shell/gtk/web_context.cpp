#include "shell/gtk/web_context.hpp"

#include <libsoup/soup.h>

#include <string>

#include "shell/core/asset_server.hpp"
#include "shell/core/paths.hpp"
#include "shell/core/scheme.hpp"

namespace vesk_shell::gtk {
namespace {

void answer_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Main thread, for every request on our scheme.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* description = static_cast<const Description*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_app_page(uri)) {
        answer_not_found(request);
        return;
    }
    AssetResponse answer =
        serve_asset(description->assets, description->security.csp, path_of_uri(uri));
    if (answer.status != 200) {
        answer_not_found(request);
        return;
    }
    const auto size = static_cast<gint64>(answer.body.size());
    auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // Takes the headers.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// The web process checks its own memory at WebKit's poll interval and, from a third
// of this limit on, frees what it holds without need: caches first, from half of it
// also compiled code and the script heap's garbage. By default the limit follows the
// machine's memory, gigabytes, so a page of our size never frees anything that way.
// The process is never ended for its size.
constexpr guint web_process_memory_limit_mib = 100;

WebKitMemoryPressureSettings* memory_pressure_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, web_process_memory_limit_mib);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    return settings;
}

}  // namespace

WebStorage web_storage(const std::filesystem::path& app_data_dir) {
    const std::filesystem::path cache_root = g_get_user_cache_dir();
    return WebStorage{app_data_dir / "webkit", cache_root / app_identifier / "webkit"};
}

WebKitWebContext* make_web_context(const Description& description, const WebStorage& storage) {
    const std::string data = storage.data.string();
    const std::string cache = storage.cache.string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);

    // Web processes run under bubblewrap, their bus through xdg-dbus-proxy.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // One page, no navigation history worth caching.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string name(scheme);
    webkit_web_context_register_uri_scheme(context, name.c_str(), serve,
                                           const_cast<Description*>(&description), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    return context;
}

}  // namespace vesk_shell::gtk

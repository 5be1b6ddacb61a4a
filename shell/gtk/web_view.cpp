/*
 * Makes a web view with fixed settings and handlers that decide what its page may do. Navigations
 * are turned into a plain request, judged by the navigation rules, and then loaded, handed to the
 * opener or dropped. Requests for a new view get none, and permission requests are allowed or
 * denied on the spot. The opener callback lives in a small heap object that belongs to the signal
 * connection and is deleted with it.
 */
#include "shell/gtk/web_view.hpp"

#include <utility>

#include "shell/core/scheme.hpp"
#include "shell/gtk/navigation_rules.hpp"

namespace vesk_shell::gtk {
namespace {

struct ViewLink {
    std::function<void(std::string uri)> open_outside;
};

NavigationRequest navigation_request(WebKitNavigationAction* action, bool new_window,
                                     const char* uri) {
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const char* target = webkit_navigation_action_get_frame_name(action);
    NavigationRequest request;
    request.new_window = new_window;
    // A null frame name becomes an empty string, since a string cannot be built from null.
    request.target = target != nullptr ? target : "";
    request.uri = uri;
    request.link_clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    request.mouse_button = webkit_navigation_action_get_mouse_button(action);
    request.control = (modifiers & GDK_CONTROL_MASK) != 0;
    request.shift = (modifiers & GDK_SHIFT_MASK) != 0;
    request.alt = (modifiers & GDK_MOD1_MASK) != 0;
    // The same key can be reported as Super, as Meta or as the raw Mod4 bit, so one of them is
    // enough.
    request.super = (modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) != 0;
    return request;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves responses to WebKit's default handling. Only navigation and new-window
    // decisions go on, which is what makes the cast below valid.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    switch (decide_navigation(navigation_request(action, new_window, uri != nullptr ? uri : ""))) {
        case NavigationVerdict::load:
            // For a new-window action this does not load anything yet: WebKit goes on to emit
            // "create", where on_create() has the last word.
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::open_outside: {
            webkit_policy_decision_ignore(decision);
            const auto* link = static_cast<const ViewLink*>(data);
            if (link->open_outside) {
                link->open_outside(uri);
            }
            break;
        }
        case NavigationVerdict::refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    // The decision has been settled above, so TRUE keeps the default handler from deciding it
    // again.
    return TRUE;
}

// No new web views, whatever asked for one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Null tells WebKit that no view was made, so even a new-window action given the verdict
    // `load` opens nothing.
    return nullptr;
}

// A camera (video only) request from our own page; nothing else.
bool grants_permission(WebKitPermissionRequest* request, const char* page_uri) {
    // A view that has loaded nothing has a null URI and is refused. The type check must come
    // before the cast below.
    if (page_uri == nullptr || !is_app_page(page_uri) ||
        !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        return false;
    }
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request is granted or refused whole: one for camera and microphone together is for an
    // audio device too, so it gets neither.
    return webkit_user_media_permission_is_for_video_device(media) &&
           !webkit_user_media_permission_is_for_audio_device(media) &&
           !webkit_user_media_permission_is_for_display_device(media);
}

// Answers before returning, so the request needs no extra reference; TRUE stops further handling.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (grants_permission(request, webkit_web_view_get_uri(view))) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void apply_settings(WebKitSettings* settings, const WindowConfig& config, bool console) {
    webkit_settings_set_enable_javascript(settings, config.javascript ? TRUE : FALSE);
    // An unset `devtools` counts as off.
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    // Makes camera capture available to the page at all; each request still has to pass
    // on_permission_request().
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Off: it would also let any script read the clipboard (execCommand
    // "paste") without the user doing anything. The page's copy buttons
    // write with navigator.clipboard inside their click, which WebKit allows
    // without it.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // Stops scripts from opening windows without a user gesture. Those opened by a click still
    // meet the policy and "create" handlers.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Software rendering without compositing: a page of forms and lists
    // needs no GPU, and it saves about 70 MiB of the web process's memory.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Without a configured value WebKit's own user agent stays.
    if (config.user_agent) {
        webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    }
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, console ? TRUE : FALSE);
}

// Runs when the closure is destroyed, at the latest with the view, so `data` stays valid for each
// on_decide_policy() call.
void delete_link(gpointer data, GClosure*) {
    delete static_cast<ViewLink*>(data);
}

}  // namespace

WebKitWebView* make_web_view(WebKitWebContext* context, const WindowConfig& config,
                             ViewOptions options) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // These properties can be set only during construction, hence g_object_new with all of them at
    // once.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
        "is-controlled-by-automation", options.controlled_by_automation ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the manager, which keeps it alive from here on.
    g_object_unref(manager);
    apply_settings(webkit_web_view_get_settings(view), config, options.console_to_stdout);

    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                          new ViewLink{std::move(options.open_outside)}, delete_link,
                          GConnectFlags{});
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    // The reference is still floating; the container that the view is added to takes it over.
    return view;
}

}  // namespace vesk_shell::gtk

#pragma once

// WebDriver automation for the test programs that open a real window: the
// context allows automation, and a session gets the program's main view
// (the one on_window saw last) under the given browser name and version.
#include <webkit2/webkit2.h>

namespace vesk_testing {

inline void allow_webdriver(WebKitWebContext* context, WebKitWebView** main_view,
                            const char* browser_name) {
    struct Session {
        WebKitWebView** view;
        const char* name;
    };
    // One context per program: the session's data lives as long as the program.
    static Session wanted;
    wanted = {main_view, browser_name};
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            const auto* wanted = static_cast<const Session*>(data);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, wanted->name);
            webkit_application_info_set_version(info, 0, 3, 0);
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            g_signal_connect(session, "create-web-view",
                             G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                                 return *static_cast<WebKitWebView**>(view);
                             }),
                             wanted->view);
        }),
        &wanted);
}

}  // namespace vesk_testing

#pragma once

// The self-test's steps, driven by our page (which says when its script has
// run) and by the loads of the page off our scheme.
//
// Run 1: the real window (title, size, mapped, the shell's mirrors), its
// events (a close request that the hook prevents, the focus), the page's
// checks, clicks on links (which ones the opener receives), a page off
// our scheme calling in (refused), then back to our page, which stores a
// value in local storage and asks the process module for a restart.
// Run 2 (the same program, started again by the restart): the page finds the
// value and the exit event of run 1. Prints one PASS or FAIL line per check,
// a summary, and exits 0 when everything passed, 1 otherwise, 3 on timeout.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/window.hpp"

namespace vesk_shell::selftest {

class Driver {
  public:
    Driver(AppHandle app, std::filesystem::path state_dir);

    // Main thread: the window "main" and its view, before the page loads.
    void watch(GtkWindow* window, WebKitWebView* view);
    // Main thread: a link the opener took over.
    void opened(std::string uri);
    // Main thread: our page's script has run.
    void page_ready();
    // Main thread, from the window-event hook: counts the events and
    // prevents every close request before the end of the run.
    void window_event(WindowEvent& event);

  private:
    enum class Step { first_page, clicks, off_scheme, back_home, restarting, second_run };

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    void off_scheme_loaded();

    void check(const std::string& name, bool ok, const std::string& detail = "");
    void check_window();
    void check_window_events();
    // Calls then(true) once the condition holds, then(false) after `ms`.
    void wait_until(std::function<bool()> condition, int ms, std::function<void(bool)> then);
    // Runs the body in the page and hands its JSON answer to then(); a
    // failure or an answer that is not JSON fails the check `what` and ends.
    void evaluate_json(const char* what, const char* body, GVariant* arguments,
                       std::function<void(const vesk_client_core::json::Value&)> then);
    // Runs the page's checks; then() continues on the main thread.
    void run_page_checks(int phase, void (Driver::*then)());
    void click_links();
    void links_clicked();
    void leave_our_scheme();
    void off_scheme_checked(const std::string& answer);
    void restart();
    void finish();

    AppHandle app_;
    std::filesystem::path state_dir_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    Step step_;
    int passed_ = 0;
    int failed_ = 0;
    std::vector<std::string> opened_;
    int close_requests_ = 0;
    int focus_gained_ = 0;
    bool closing_ = false;
    std::vector<gulong> blocked_;
};

}  // namespace vesk_shell::selftest

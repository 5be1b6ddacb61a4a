#pragma once

// What the windowing layer (GTK + WebKit, or a test fake) provides to the
// application: the main loop, windows, web views.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/window.hpp"

namespace vesk_shell {

class App;

class Backend {
  public:
    virtual ~Backend() = default;

    // Any thread. Runs the work on the main loop; false, dropping the work,
    // once the loop has ended.
    virtual bool post(std::function<void()> work) = 0;
    // Any thread. Hands the event to every web view without waiting; a
    // failure is ignored. payload_json is JSON text ("null" for none).
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Any thread. The window with exactly this label, or null.
    virtual std::shared_ptr<WindowBackend> window(std::string_view label) = 0;
    virtual bool on_main_thread() const noexcept = 0;

    // Main thread, from App::run_until_exit: runs the loop until quit_loop.
    // When the loop starts it creates the description's windows, then calls
    // app.loop_ready(); it reports window events, close of the last window
    // (app.request_exit(nullopt)), reopen and invocations through `app`.
    virtual void run_loop(App& app) = 0;
    // Main thread. Makes run_loop return once the current handler is done.
    virtual void quit_loop() = 0;
};

}  // namespace vesk_shell

#pragma once

// The built application and its builder.
//
// Start-up: Builder (managed states, window-event hook, setup hook, modules
// in order, the command table) → build(description) → App → attach the
// windowing layer → run(callback) on the main thread, which never returns.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/value/result.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/backend.hpp"
#include "shell/core/command.hpp"
#include "shell/core/description.hpp"
#include "shell/core/failure.hpp"
#include "shell/core/state.hpp"
#include "shell/core/window.hpp"

namespace vesk_shell {

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit, Reopen };
    Kind kind = Kind::Ready;
    std::optional<int> code;  // ExitRequested: the code asked for, if any
};

using RunCallback = std::function<void(const AppHandle&, const RunEvent&)>;
using WindowEventHook = std::function<void(const Window&, WindowEvent&)>;
using SetupHook = std::function<void(const AppHandle&)>;

class App {
  public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Stops the runtime (tasks that have not finished are dropped, their
    // resolvers answering "native-worker-failed").
    ~App();

    AppHandle handle() const;
    const Description& description() const noexcept;

    // The windowing layer; attached once, before run or invoke.
    void attach(std::shared_ptr<Backend> backend);

    // Main thread: runs the loop, then ends the process with the exit code,
    // starting the program again when a restart was asked for.
    [[noreturn]] void run(RunCallback callback);
    // run without the end: the loop, then the exit event; returns the code.
    int run_until_exit(RunCallback callback);

    // The loop's side, main thread.
    // After the windows exist: module setups, the setup hook (once), Ready.
    void loop_ready();
    void window_event(const Window& window, WindowEvent& event);
    // The page of the window has loaded anew: the modules' page-load hooks.
    void page_loaded(std::string_view window_label);
    // The exit-requested event with the code, then the loop ends.
    void request_exit(std::optional<int> code);
    void reopen();

    // Any thread. Routes one call: a module call is checked against the
    // access rules, then its operation runs; a program command runs from the
    // table; anything else is answered "Command NAME not found". Every
    // invocation is answered exactly once.
    void invoke(Invocation invocation);

  private:
    friend class Builder;
    explicit App(std::shared_ptr<detail::AppCore> core);
    std::shared_ptr<detail::AppCore> core_;
};

class Builder {
  public:
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // Registers the one value of type T, constructed in place. A second value
    // of a registered type makes build fail.
    template <class T, class... Args>
    Builder& manage(Args&&... args) {
        if (!states_.insert(std::make_shared<T>(std::forward<Args>(args)...))) {
            fail_state(typeid(T).name());
        }
        return *this;
    }
    Builder& on_window_event(WindowEventHook hook);
    Builder& setup(SetupHook hook);
    // Modules in registration order; the app and event modules are built in.
    Builder& module(Module module);
    Builder& commands(CommandTable table);
    Builder& runtime_options(vesk_client_core::runtime::RuntimeOptions options);

    // The application, or the first failure of the registrations.
    vesk_client_core::Result<App, Failure> build(Description description);

  private:
    void fail_state(const char* type_name);

    StateRegistry states_;
    WindowEventHook window_hook_;
    SetupHook setup_hook_;
    std::vector<Module> modules_;
    CommandTable commands_;
    vesk_client_core::runtime::RuntimeOptions runtime_options_;
    std::optional<Failure> failure_;
};

}  // namespace vesk_shell

#pragma once

// The shared state behind App and AppHandle (internal to the shell core).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "shell/core/app.hpp"
#include "shell/core/modules/builtin.hpp"

namespace vesk_shell::detail {

struct AppCore : std::enable_shared_from_this<AppCore> {
    Description description;
    StateRegistry states;
    WindowEventHook window_hook;
    SetupHook setup_hook;
    std::vector<Module> modules;  // the built-in ones first, then in registration order
    CommandTable commands;
    // The event module's record of the page's listeners.
    std::shared_ptr<modules::EventListeners> listeners =
        std::make_shared<modules::EventListeners>();

    std::shared_ptr<Backend> backend() const;
    void set_backend(std::shared_ptr<Backend> backend);

    // Spawns the task; false when the runtime has been stopped.
    bool spawn(vesk_client_core::runtime::awaitable<void> task);
    vesk_client_core::runtime::Runtime* runtime_or_null() const noexcept;
    // Takes the runtime out; invocations afterwards are answered as dropped.
    std::unique_ptr<vesk_client_core::runtime::Runtime> take_runtime();
    void set_runtime(std::unique_ptr<vesk_client_core::runtime::Runtime> runtime);

    const Module* find_module(std::string_view name) const noexcept;
    void invoke(Invocation invocation);

    // Main thread.
    void deliver(const RunEvent& event);
    void loop_ready();
    void page_loaded(std::string_view window_label);
    void request_exit(std::optional<int> code);

    RunCallback run_callback;
    bool setup_done = false;
    std::atomic<int> exit_code{0};
    std::atomic<bool> restart{false};
    std::atomic<bool> loop_ended{false};

  private:
    mutable std::mutex backend_mutex_;
    std::shared_ptr<Backend> backend_;
    mutable std::mutex runtime_mutex_;
    std::unique_ptr<vesk_client_core::runtime::Runtime> runtime_;
};

}  // namespace vesk_shell::detail

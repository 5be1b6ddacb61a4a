#pragma once

// The application handle: copyable, usable from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "core/runtime/runtime.hpp"
#include "core/value/json.hpp"
#include "core/value/result.hpp"
#include "shell/core/description.hpp"
#include "shell/core/failure.hpp"
#include "shell/core/state.hpp"
#include "shell/core/window.hpp"

namespace vesk_shell {

namespace detail {
struct AppCore;
const StateRegistry& states_of(const AppCore& core) noexcept;
}  // namespace detail

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    // The managed value of type T; the process ends when T was never registered.
    template <class T>
    T& state() const {
        T* value = try_state<T>();
        if (value == nullptr) {
            missing_state(typeid(T).name());
        }
        return *value;
    }
    template <class T>
    T* try_state() const noexcept {
        return detail::states_of(*core_).find<T>();
    }

    // Sends the event to every web view without waiting; failures are ignored.
    void emit(std::string_view event, const vesk_client_core::json::Value& payload) const;
    void emit_json(std::string_view event, std::string payload_json) const;

    // Runs the work on the main loop; false once the loop has ended.
    bool run_on_main_thread(std::function<void()> work) const;
    bool on_main_thread() const noexcept;

    std::optional<Window> window(std::string_view label) const;
    const Image& default_window_icon() const noexcept;
    const Description& description() const noexcept;
    vesk_client_core::Result<std::filesystem::path, Failure> app_data_dir() const;

    // Asks the loop to end with the code: the exit-requested event, the loop
    // ends, the exit event, then the process ends with the code.
    void exit(int code) const;
    // As exit(0), and the program is started again after the exit event.
    void restart() const;
    bool restart_requested() const noexcept;

    // The runtime on which command handlers run; its blocking pool is the
    // one for blocking work.
    vesk_client_core::runtime::Runtime& runtime() const noexcept;

    const std::shared_ptr<detail::AppCore>& core() const noexcept { return core_; }

  private:
    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace vesk_shell

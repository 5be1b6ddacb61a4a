/*
 * Forwards every handle call to the shared core, so all copies of a handle act on the same
 * application. Window and event calls first take a shared pointer to the backend, which keeps it
 * alive for the length of the call, and come to nothing while there is none. Exit and restart only
 * post work, because the core takes exit requests on the main thread.
 */
#include "shell/core/app_handle.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/core/app_core.hpp"
#include "shell/core/paths.hpp"

namespace vesk_shell {

void AppHandle::emit(std::string_view event, const vesk_client_core::json::Value& payload) const {
    auto text = vesk_client_core::json::write(payload);
    if (text) {  // a payload that cannot be written is not sent, like any failed emit
        emit_json(event, std::move(*text));
    }
}

void AppHandle::emit_json(std::string_view event, std::string payload_json) const {
    if (auto backend = core_->backend()) {
        backend->emit(event, std::move(payload_json));
    }
}

bool AppHandle::run_on_main_thread(std::function<void()> work) const {
    // The loop may still end just after this check, so the result of post below counts as well.
    if (core_->loop_ended.load()) {
        return false;
    }
    auto backend = core_->backend();
    return backend != nullptr && backend->post(std::move(work));
}

bool AppHandle::on_main_thread() const noexcept {
    auto backend = core_->backend();
    return backend != nullptr && backend->on_main_thread();
}

std::optional<Window> AppHandle::window(std::string_view label) const {
    auto backend = core_->backend();
    if (backend == nullptr) {
        return std::nullopt;
    }
    auto window = backend->window(label);
    if (window == nullptr) {
        return std::nullopt;
    }
    return Window(std::move(window));
}

const Image& AppHandle::default_window_icon() const noexcept {
    return core_->description.default_window_icon;
}

const Description& AppHandle::description() const noexcept {
    return core_->description;
}

vesk_client_core::Result<std::filesystem::path, Failure> AppHandle::app_data_dir() const {
    return vesk_shell::app_data_dir(core_->description.identity.identifier);
}

void AppHandle::exit(int code) const {
    // The work holds its own reference to the core and none to this handle, which may be gone by
    // the time the loop runs it.
    std::shared_ptr<detail::AppCore> core = core_;
    (void)run_on_main_thread([core, code] { core->request_exit(code); });
}

void AppHandle::restart() const {
    // Set before the exit is posted, so the main thread already sees the flag when it handles that
    // exit.
    core_->restart.store(true);
    exit(0);
}

bool AppHandle::restart_requested() const noexcept {
    return core_->restart.load();
}

vesk_client_core::runtime::Runtime& AppHandle::runtime() const noexcept {
    auto* runtime = core_->runtime_or_null();
    if (runtime == nullptr) {
        std::fputs("the application's runtime has stopped\n", stderr);
        std::abort();
    }
    return *runtime;
}

}  // namespace vesk_shell

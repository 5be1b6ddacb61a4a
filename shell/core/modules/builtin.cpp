/*
 * Answers the package version and keeps the register of page listeners. The handlers of the event
 * module share one EventListeners, whose mutex orders calls from different threads: listen adds an
 * id, unlisten removes it, and a page load drops what the window still had.
 */
#include "shell/core/modules/builtin.hpp"

#include <utility>

namespace vesk_shell::modules {

namespace json = vesk_client_core::json;

Module app() {
    Module module("app");
    module.command("version", [](const Request& request) -> awaitable<Reply> {
        co_return Reply(json::Value(request.app.description().package.version_text()));
    });
    return module;
}

// Ids start at 1 and only count up, under the lock, so a removed id is not handed out again:
// listen, unlisten, listen gives 1 and then 2.
std::uint64_t EventListeners::listen(std::string window_label, std::string event) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, Listener{std::move(window_label), std::move(event)});
    return id;
}

// Id and event must both match: if id 1 listens to "a", a call with "b" and 1 removes nothing. An
// unknown id is ignored, so a repeated unlisten changes nothing.
void EventListeners::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(id);
    if (it != listeners_.end() && it->second.event == event) {
        listeners_.erase(it);
    }
}

void EventListeners::forget_window(std::string_view window_label) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_,
                  [&](const auto& entry) { return entry.second.window_label == window_label; });
}

std::size_t EventListeners::size() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

// Each lambda holds its own shared_ptr copy, so the register lives at least as long as the
// module's handlers.
Module event(std::shared_ptr<EventListeners> listeners) {
    Module module("event");
    module.command("listen", [listeners](const Request& request) -> awaitable<Reply> {
        auto name = request.args.get<std::string>("event");
        if (!name) {
            co_return std::move(name).error();
        }
        co_return Reply(
            json::Value(listeners->listen(request.caller.window_label, std::move(name).value())));
    });
    module.command("unlisten", [listeners](const Request& request) -> awaitable<Reply> {
        auto read = request.args.get<std::string, std::uint64_t>("event", "id");
        if (!read) {
            co_return std::move(read).error();
        }
        const auto& [name, id] = *read;
        listeners->unlisten(name, id);
        co_return Reply(json::Value());
    });
    module.on_page_load(
        [listeners](std::string_view window_label) { listeners->forget_window(window_label); });
    return module;
}

}  // namespace vesk_shell::modules

/*
 * Builds the "app" and "event" modules. The app command reads the version from the description,
 * while the two event commands share one Listeners record through a shared_ptr held by both
 * handlers, so it lives as long as either of them.
 */
#include "shell/core/modules/builtin.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vesk_shell::modules {

namespace json = vesk_client_core::json;

Module app() {
    Module module("app");
    module.command("version", [](const Request& request) -> awaitable<Reply> {
        co_return Reply(json::Value(request.app.description().package.version_text()));
    });
    return module;
}

namespace {

// The page keeps the handlers; the shell keeps which ids are listening to
// which event, so an id is handed out once and unlisten forgets it.
struct Listeners {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::string> events;
};

}  // namespace

Module event() {
    auto listeners = std::make_shared<Listeners>();
    Module module("event");
    module.command("listen", [listeners](const Request& request) -> awaitable<Reply> {
        auto name = request.args.get<std::string>("event");
        if (!name) {
            co_return std::move(name).error();
        }
        // Taken after the arguments are checked and released when the coroutine ends; nothing is
        // awaited while it is held.
        std::lock_guard lock(listeners->mutex);
        // Counting under the lock keeps two concurrent calls from getting the same id.
        const std::uint64_t id = listeners->next_id++;
        listeners->events.emplace(id, std::move(name).value());
        co_return Reply(json::Value(id));
    });
    module.command("unlisten", [listeners](const Request& request) -> awaitable<Reply> {
        auto read = request.args.get<std::string, std::uint64_t>("event", "id");
        if (!read) {
            co_return std::move(read).error();
        }
        const auto& [name, id] = *read;
        std::lock_guard lock(listeners->mutex);
        auto it = listeners->events.find(id);
        // Both id and name must match. If id 3 listens to "a", unlisten with "b" and 3 changes
        // nothing, and the page still gets null.
        if (it != listeners->events.end() && it->second == name) {
            listeners->events.erase(it);
        }
        co_return Reply(json::Value());
    });
    return module;
}

}  // namespace vesk_shell::modules

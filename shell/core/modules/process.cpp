/*
 * Ends or restarts the application at the page's request. Both commands are deferred, so they
 * receive a Resolver instead of returning a reply, and both park it in one shared Unanswered
 * before they call the application.
 */
#include "shell/core/modules/process.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace vesk_shell::modules {

namespace {

// The calls that end the program are never answered: their resolvers stay
// here until the process ends.
struct Unanswered {
    // Both commands append to the same vector, possibly at the same time.
    std::mutex mutex;
    std::vector<Resolver> resolvers;

    void keep(Resolver resolver) {
        std::lock_guard lock(mutex);
        resolvers.push_back(std::move(resolver));
    }
};

}  // namespace

Module process() {
    auto unanswered = std::make_shared<Unanswered>();
    Module module("process");
    module.deferred("restart",
                    [unanswered](const Request& request, Resolver resolver) -> awaitable<void> {
                        // Parked first, so the resolver outlives this coroutine and is not
                        // destroyed while the application shuts down.
                        unanswered->keep(std::move(resolver));
                        request.app.restart();
                        co_return;
                    });
    module.deferred("exit",
                    [unanswered](const Request& request, Resolver resolver) -> awaitable<void> {
                        auto code = request.args.get<std::int32_t>("code");
                        // A missing or unreadable code is answered with a rejection, and the
                        // application keeps running.
                        if (!code) {
                            resolver.reject(std::move(code).error().text);
                            co_return;
                        }
                        unanswered->keep(std::move(resolver));
                        request.app.exit(*code);
                    });
    return module;
}

}  // namespace vesk_shell::modules

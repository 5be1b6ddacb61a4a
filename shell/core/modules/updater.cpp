/*
 * Passes the page's update commands to an UpdaterService. Both handlers hold the service by
 * shared_ptr, so it lives as long as they do, and each checks for a null service when called.
 */
#include "shell/core/modules/updater.hpp"

#include <string>

namespace vesk_shell::modules {

Module updater(std::shared_ptr<UpdaterService> service) {
    Module module("updater");
    module.command("check", [service](const Request& request) -> awaitable<Reply> {
        if (!service) {
            co_return Failure{std::string(updater_unavailable_text)};
        }
        Reply reply = co_await service->check(request.app);
        co_return reply;
    });
    module.command("download_and_install", [service](const Request& request) -> awaitable<Reply> {
        auto handle = request.args.get<std::uint64_t>("handle");
        // Arguments are checked before the service, so a bad handle gives the argument error even
        // when no service is present.
        if (!handle) {
            co_return std::move(handle).error();
        }
        if (!service) {
            co_return Failure{std::string(updater_unavailable_text)};
        }
        Reply reply = co_await service->download_and_install(request.app, *handle);
        co_return reply;
    });
    return module;
}

}  // namespace vesk_shell::modules

#include "host/native/repository.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "host/native/blocking.hpp"
#include "host/native/events.hpp"
#include "host/native/notification_pass.hpp"
#include "host/native/repository_command.hpp"
#include "host/native/repository_execution.hpp"
#include "host/native/runner.hpp"

namespace client_lib::native::commands {

namespace {

namespace json = vesk_client_core::json;
using vesk_client_core::Result;
using vesk_client_core::runtime::BlockingPool;
using vesk_shell::Failure;
using vesk_shell::Reply;

class HostFollowUps final : public FollowUps {
  public:
    void restart(NativeBridge& bridge) const override {
        if (auto* poll = bridge.poll.get(); poll != nullptr) {
            poll->restart();
        }
    }
    void refresh(NativeBridge& bridge, bool wake) const override { runner::refresh(bridge, wake); }
    void schedule_notifications(const SharedBridge& bridge) const override {
        notifications::schedule_context(bridge, std::nullopt);
    }
    void announce_data(const vesk_shell::AppHandle& app, const SharedBridge& bridge,
                       vesk_client_core::store::Session session) const override {
        events::data(app, bridge, std::move(session));
    }
    void announce_status(const vesk_shell::AppHandle& app) const override { events::status(app); }
};

// Threads that do nothing but repository commands. A command may wait for
// the repository lock without a time limit (another process may hold it), so
// its wait must never take a thread of the runtime's blocking pool, on which
// the bridge, the status and every keyring access depend. Beyond these
// threads further commands queue here; they would wait for the lock anyway.
constexpr std::size_t repository_threads = 4;

BlockingPool& repository_pool() {
    // Never destroyed: the process ends with _Exit, and a thread still
    // waiting for the lock must not hold up the end.
    static BlockingPool* const pool =
        new BlockingPool(repository_threads, std::chrono::seconds(10));
    return *pool;
}

}  // namespace

const FollowUps& host_follow_ups() {
    static const HostFollowUps follow_ups;
    return follow_ups;
}

void run_follow_ups(const OperationRow& row, const vesk_shell::AppHandle& app,
                    const SharedBridge& bridge, const FollowUps& follow_ups) {
    if (row.restart) {
        follow_ups.restart(*bridge);
    }
    follow_ups.refresh(*bridge, row.wake);
    if (row.after) {
        follow_ups.schedule_notifications(bridge);
        if (auto session = bridge->database.session(); session && *session) {
            follow_ups.announce_data(app, bridge, std::move(**session));
        }
        follow_ups.announce_status(app);
    }
}

VESK_FRAME_DELETE_WARNING_OFF
vesk_shell::awaitable<RepositoryReply> repository_command(const vesk_shell::Request& request,
                                                          const FollowUps& follow_ups) {
    auto args = request.args.get<RepositoryCommand, std::optional<std::uint64_t>>(
        "command", "expectedGeneration");
    if (!args) {
        co_return std::move(args).error();
    }
    auto [command, expected] = std::move(args).value();
    auto obtained = co_await bridge(request.app);
    if (!obtained) {
        co_return std::move(obtained).error();
    }
    const SharedBridge shared = std::move(obtained).value();
    const OperationRow row = command.row();

    auto body = [shared, command = std::move(command), expected]() mutable {
        return execute_for(*shared, std::move(command), expected);
    };
    auto executing = vesk_client_core::runtime::run_blocking_on(repository_pool(), std::move(body));
    std::optional<Result<RepositoryAnswer>> executed = co_await std::move(executing);
    if (!executed) {
        co_return Failure{worker_failed};
    }

    // After every outcome of the executor, with the lock released.
    auto follow = [row, app = request.app, shared, &follow_ups] {
        run_follow_ups(row, app, shared, follow_ups);
        return true;
    };
    auto following = vesk_client_core::runtime::run_blocking(std::move(follow));
    const std::optional<bool> followed = co_await std::move(following);
    if (!followed) {
        co_return Failure{worker_failed};
    }
    if (!*executed) {
        co_return vesk_shell::failure(executed->error());
    }
    co_return std::move(*executed).value();
}
VESK_FRAME_DELETE_WARNING_ON

vesk_shell::awaitable<void> native_repository(const vesk_shell::Request& request,
                                              vesk_shell::Resolver resolver) {
    RepositoryReply reply = co_await repository_command(request, host_follow_ups());
    if (!reply) {
        resolver.reject(std::move(reply).error().text);
        co_return;
    }
    RepositoryAnswer answer = std::move(reply).value();
    if (answer.text) {
        resolver.resolve_json(std::string(*answer.text));
    } else {
        resolver.resolve(answer.value);
    }
}

}  // namespace client_lib::native::commands

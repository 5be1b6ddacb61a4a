#pragma once

// "native_repository": the handler reads `command` and `expectedGeneration`,
// obtains the bridge and runs the command's blocking body: the executor
// under the repository lock, then, whatever its outcome, the operation's
// follow-up steps (operation_table): the poll loop's restart, its refresh
// with or without a wake, and the notification task with the revision and
// status events.

#include <optional>

#include "core/store/session.hpp"
#include "host/native/bridge.hpp"
#include "host/native/repository_execution.hpp"
#include "host/native/repository_operations.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/command.hpp"

namespace client_lib::native::commands {

// The follow-up steps as the blocking body takes them; the host's own act
// on the bridge's poll loop, the notification pass and the events.
class FollowUps {
  public:
    virtual ~FollowUps() = default;

    virtual void restart(NativeBridge& bridge) const = 0;
    virtual void refresh(NativeBridge& bridge, bool wake) const = 0;
    virtual void schedule_notifications(const SharedBridge& bridge) const = 0;
    virtual void announce_data(const vesk_shell::AppHandle& app, const SharedBridge& bridge,
                               vesk_client_core::store::Session session) const = 0;
    virtual void announce_status(const vesk_shell::AppHandle& app) const = 0;
};

// PollControl::restart and runner::refresh, notifications::schedule_context
// without a run context, events::data and events::status.
const FollowUps& host_follow_ups();

// The steps of the row, in order: restart, refresh, and for `after` the
// notification task, the revision under the session the store holds now
// (none: skipped) and the status. Blocking; on the runtime's blocking pool.
void run_follow_ups(const OperationRow& row, const vesk_shell::AppHandle& app,
                    const SharedBridge& bridge, const FollowUps& follow_ups);

using RepositoryReply = vesk_client_core::Result<RepositoryAnswer, vesk_shell::Failure>;

// The handler with the given follow-up steps.
vesk_shell::awaitable<RepositoryReply> repository_command(const vesk_shell::Request& request,
                                                          const FollowUps& follow_ups);

// `command` (RepositoryCommand), `expectedGeneration` (optional): the
// operation's answer or its failure text, given to the resolver (a snapshot
// as the text kept for its revision).
vesk_shell::awaitable<void> native_repository(const vesk_shell::Request& request,
                                              vesk_shell::Resolver resolver);

}  // namespace client_lib::native::commands

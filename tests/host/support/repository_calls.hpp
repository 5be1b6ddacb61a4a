#pragma once

// Test support for "native_repository": the follow-up steps recorded in
// place of the poll loop's and the notification pass's (the revision and the
// status still reach the event log), a call through the handler with those,
// and a wait for a lock request of this process that a lock file blocks.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "host/native/repository.hpp"
#include "tests/host/support/host_app.hpp"

namespace client_lib::testing {

// Logs "restart", "refresh" or "refresh wake", "schedule", "data" and
// "status" in the order the steps run.
class RecordingFollowUps final : public native::commands::FollowUps {
  public:
    void restart(native::NativeBridge& bridge) const override;
    void refresh(native::NativeBridge& bridge, bool wake) const override;
    void schedule_notifications(const native::SharedBridge& bridge) const override;
    void announce_data(const vesk_shell::AppHandle& app, const native::SharedBridge& bridge,
                       vesk_client_core::store::Session session) const override;
    void announce_status(const vesk_shell::AppHandle& app) const override;

    std::vector<std::string> steps() const;
    void clear();

  private:
    void log(std::string step) const;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> steps_;
};

// "native_repository" with the arguments through the handler with the given
// follow-ups, as HostApp::call formats answers ("error: " and the text).
std::string call_repository(HostApp& host, const std::string& args,
                            const native::commands::FollowUps& follow_ups);

// Waits until a flock(2) request of this process on the file is blocked.
bool wait_for_blocked_lock(const std::string& file,
                           std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace client_lib::testing

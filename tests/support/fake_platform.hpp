#pragma once

// The six functions of the platform layer, with scripted answers and a log of
// the calls, linked into the core's tests (and the notification benchmark) in
// place of the real layer. One instance per process: tests reset it first.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk_client_core::testing {

enum class PlatformFunction {
    Submit,
    Remove,
    Permission,
    PermissionAction,
    Install,
    BadgeRefresh,
};

struct PlatformCall {
    PlatformFunction function;
    // The payload of a submission, the id of a removal, "true" or "false" for
    // a permission action; empty otherwise.
    std::string argument;
    std::thread::id thread;
};

class FakePlatform {
  public:
    // Called during a submission with its payload, before the scripted
    // answer is given; it may change the store or call the core back.
    using SubmitHook = std::function<void(std::string_view payload)>;
    // Called during a removal with its id; its answer replaces the scripted one.
    using RemoveHook = std::function<std::int32_t(std::string_view id)>;

    // Forgets the log, the hooks and every scripted answer: submissions and
    // removals answer 0, the permission 1 (authorized), the action 0.
    void reset();

    void set_submit_status(std::int32_t status);
    void set_remove_status(std::int32_t status);
    void set_permission(std::int32_t code);
    void set_permission_action(std::int32_t status);
    void on_submit(SubmitHook hook);
    void on_remove(RemoveHook hook);

    std::vector<PlatformCall> calls() const;
    std::size_t count(PlatformFunction function) const;
    // The arguments of the calls of one function, in order.
    std::vector<std::string> arguments(PlatformFunction function) const;

    // The functions themselves.
    std::int32_t submit(std::string payload);
    std::int32_t remove(std::string id);
    std::int32_t permission();
    std::int32_t permission_action(bool settings);
    void install();
    void badge_refresh();

  private:
    void log(PlatformFunction function, std::string argument);

    mutable std::mutex lock_;
    std::vector<PlatformCall> calls_;
    std::int32_t submit_status_ = 0;
    std::int32_t remove_status_ = 0;
    std::int32_t permission_ = 1;
    std::int32_t permission_action_ = 0;
    SubmitHook submit_hook_;
    RemoveHook remove_hook_;
};

FakePlatform& fake_platform();

}  // namespace vesk_client_core::testing

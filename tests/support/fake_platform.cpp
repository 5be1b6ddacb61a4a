/*
 * Stands in for the Apple notification functions behind the C boundary, so tests can run without
 * the system service. The extern "C" functions at the end turn raw bytes into strings and forward
 * to one shared FakePlatform, which logs each call and answers with a preset status or through a
 * hook. Answers are set first, and the log is read afterwards through calls(), count() or
 * arguments(). This state lasts for the whole process under lock_, so tests that must not see each
 * other's calls need reset() in between.
 */
#include "tests/support/fake_platform.hpp"

#include <utility>

#include "platform/boundary.h"

namespace vesk_client_core::testing {

FakePlatform& fake_platform() {
    // Created once on first use, even when threads race for it, and never destroyed, so a late
    // call during process exit still finds it.
    static FakePlatform* const platform = new FakePlatform();
    return *platform;
}

void FakePlatform::reset() {
    std::lock_guard held(lock_);
    calls_.clear();
    submit_status_ = 0;
    remove_status_ = 0;
    permission_ = 1;
    permission_action_ = 0;
    submit_hook_ = nullptr;
    remove_hook_ = nullptr;
}

void FakePlatform::set_submit_status(std::int32_t status) {
    std::lock_guard held(lock_);
    submit_status_ = status;
}

void FakePlatform::set_remove_status(std::int32_t status) {
    std::lock_guard held(lock_);
    remove_status_ = status;
}

void FakePlatform::set_permission(std::int32_t code) {
    std::lock_guard held(lock_);
    permission_ = code;
}

void FakePlatform::set_permission_action(std::int32_t status) {
    std::lock_guard held(lock_);
    permission_action_ = status;
}

void FakePlatform::on_submit(SubmitHook hook) {
    std::lock_guard held(lock_);
    submit_hook_ = std::move(hook);
}

void FakePlatform::on_remove(RemoveHook hook) {
    std::lock_guard held(lock_);
    remove_hook_ = std::move(hook);
}

std::vector<PlatformCall> FakePlatform::calls() const {
    std::lock_guard held(lock_);
    return calls_;
}

std::size_t FakePlatform::count(PlatformFunction function) const {
    std::lock_guard held(lock_);
    std::size_t n = 0;
    for (const PlatformCall& call : calls_) {
        n += call.function == function ? 1 : 0;
    }
    return n;
}

std::vector<std::string> FakePlatform::arguments(PlatformFunction function) const {
    std::lock_guard held(lock_);
    std::vector<std::string> out;
    for (const PlatformCall& call : calls_) {
        if (call.function == function) {
            out.push_back(call.argument);
        }
    }
    return out;
}

// Takes no lock itself: the caller must already hold lock_. The thread id lets a test see which
// thread made the call.
void FakePlatform::log(PlatformFunction function, std::string argument) {
    calls_.push_back({function, std::move(argument), std::this_thread::get_id()});
}

std::int32_t FakePlatform::submit(std::string payload) {
    SubmitHook hook;
    {
        std::lock_guard held(lock_);
        log(PlatformFunction::Submit, payload);
        hook = submit_hook_;
    }
    // The hook runs without the lock: it may call the core, which may call
    // this fake again.
    if (hook) {
        hook(payload);
    }
    // The status is read after the hook, so a hook that calls set_submit_status() decides the
    // answer to this very call.
    std::lock_guard held(lock_);
    return submit_status_;
}

std::int32_t FakePlatform::remove(std::string id) {
    RemoveHook hook;
    std::int32_t status = 0;
    {
        std::lock_guard held(lock_);
        log(PlatformFunction::Remove, id);
        hook = remove_hook_;
        // Read together with the hook in one locked step. When a hook is set, its return value is
        // the answer and this one goes unused.
        status = remove_status_;
    }
    return hook ? hook(id) : status;
}

std::int32_t FakePlatform::permission() {
    std::lock_guard held(lock_);
    log(PlatformFunction::Permission, {});
    return permission_;
}

std::int32_t FakePlatform::permission_action(bool settings) {
    std::lock_guard held(lock_);
    log(PlatformFunction::PermissionAction, settings ? "true" : "false");
    return permission_action_;
}

void FakePlatform::install() {
    std::lock_guard held(lock_);
    log(PlatformFunction::Install, {});
}

void FakePlatform::badge_refresh() {
    std::lock_guard held(lock_);
    log(PlatformFunction::BadgeRefresh, {});
}

}  // namespace vesk_client_core::testing

namespace {

using vesk_client_core::testing::fake_platform;

// The length decides the size, so zero bytes inside the data survive; a null pointer gives an
// empty string whatever the size.
std::string bytes(const uint8_t* data, size_t size) {
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" {

// noexcept means that an exception from a hook ends the process instead of crossing into the
// caller.
int32_t vesk_apple_notification_submit(const uint8_t* payload, size_t len) noexcept {
    return fake_platform().submit(bytes(payload, len));
}

int32_t vesk_apple_notification_remove(const uint8_t* id, size_t len) noexcept {
    return fake_platform().remove(bytes(id, len));
}

int32_t vesk_apple_notification_permission(void) noexcept {
    return fake_platform().permission();
}

int32_t vesk_apple_notification_permission_action(bool settings) noexcept {
    return fake_platform().permission_action(settings);
}

void vesk_macos_notifications_install(void) noexcept {
    fake_platform().install();
}

void vesk_apple_badge_refresh(void) noexcept {
    fake_platform().badge_refresh();
}

}  // extern "C"

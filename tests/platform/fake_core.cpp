/*
 * Answers the core's C callbacks from a script and logs them, so that a test can steer the
 * platform layer and then check what it asked for. The extern "C" functions turn raw bytes into
 * strings and forward to one process-wide object, the same one the tests script and read. One
 * mutex guards script and log, because a badge read can be parked on its own thread while the test
 * goes on. Such a read waits on the condition variable until the test releases it.
 */
#include "tests/platform/fake_core.hpp"

#include "platform/boundary.h"

namespace vesk_platform_test {

FakeCore& fake_core() {
    static FakeCore core;
    return core;
}

void FakeCore::reset() {
    std::lock_guard lock(lock_);
    disallowed_.clear();
    allowed_calls_.clear();
    presentable_calls_.clear();
    activations_.clear();
    permission_changes_ = 0;
    badge_count_calls_ = 0;
    badge_counts_ = {-1};
    block_badge_ = false;
    // Lets go a reader that is still parked: its wait ends once this flag is false and the notify
    // below wakes it.
    badge_blocked_ = false;
    changed_.notify_all();
}

void FakeCore::disallow(const std::string& id) {
    std::lock_guard lock(lock_);
    disallowed_.insert(id);
}

// The list must not be empty, because badge_count takes its front without a check.
void FakeCore::set_badge_counts(std::vector<std::int64_t> counts) {
    std::lock_guard lock(lock_);
    badge_counts_ = std::move(counts);
}

void FakeCore::block_next_badge_count() {
    std::lock_guard lock(lock_);
    block_badge_ = true;
}

bool FakeCore::wait_until_badge_count_blocked(std::chrono::seconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [this] { return badge_blocked_; });
}

void FakeCore::release_badge_count() {
    std::lock_guard lock(lock_);
    // Also drops a block that was asked for but that no read has reached yet.
    block_badge_ = false;
    badge_blocked_ = false;
    changed_.notify_all();
}

std::vector<AllowedCall> FakeCore::allowed_calls() {
    std::lock_guard lock(lock_);
    return allowed_calls_;
}

std::vector<std::string> FakeCore::activations() {
    std::lock_guard lock(lock_);
    return activations_;
}

int FakeCore::permission_changes() {
    std::lock_guard lock(lock_);
    return permission_changes_;
}

int FakeCore::badge_count_calls() {
    std::lock_guard lock(lock_);
    return badge_count_calls_;
}

int FakeCore::calls() {
    std::lock_guard lock(lock_);
    return static_cast<int>(allowed_calls_.size() + presentable_calls_.size() +
                            activations_.size()) +
           permission_changes_ + badge_count_calls_;
}

bool FakeCore::allowed(std::uint64_t generation, std::string id) {
    std::lock_guard lock(lock_);
    allowed_calls_.push_back({generation, id});
    return !disallowed_.contains(id);
}

bool FakeCore::presentable(std::string id) {
    std::lock_guard lock(lock_);
    presentable_calls_.push_back(id);
    return !disallowed_.contains(id);
}

void FakeCore::permission_changed() {
    std::lock_guard lock(lock_);
    ++permission_changes_;
}

bool FakeCore::activate(std::string id) {
    std::lock_guard lock(lock_);
    activations_.push_back(std::move(id));
    return true;
}

// With {3, 5} the first call returns 3 and removes it, and the later calls return 5. The call is
// counted before it can park, so a blocked read already shows in badge_count_calls.
std::int64_t FakeCore::badge_count() {
    std::unique_lock lock(lock_);
    ++badge_count_calls_;
    if (block_badge_) {
        // Cleared on entry, so one request parks one read. The wait below gives up the mutex,
        // which lets the test script new counts meanwhile; the parked read then answers from
        // those.
        block_badge_ = false;
        badge_blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !badge_blocked_; });
    }
    std::int64_t count = badge_counts_.front();
    if (badge_counts_.size() > 1) {
        badge_counts_.erase(badge_counts_.begin());
    }
    return count;
}

}  // namespace vesk_platform_test

namespace {

std::string text(const uint8_t* data, size_t size) {
    // A std::string must not be built from a null pointer, so null becomes an empty id whatever
    // the size.
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" {

bool vesk_apple_notification_allowed(uint64_t generation, const uint8_t* id, size_t len) noexcept {
    return vesk_platform_test::fake_core().allowed(generation, text(id, len));
}

bool vesk_apple_notification_presentable(const uint8_t* id, size_t len) noexcept {
    return vesk_platform_test::fake_core().presentable(text(id, len));
}

void vesk_apple_notification_permission_changed(void) noexcept {
    vesk_platform_test::fake_core().permission_changed();
}

bool vesk_apple_notification_activate(const uint8_t* id, size_t len) noexcept {
    return vesk_platform_test::fake_core().activate(text(id, len));
}

int64_t vesk_apple_badge_count(void) noexcept {
    return vesk_platform_test::fake_core().badge_count();
}

}  // extern "C"

#pragma once

// The five functions the core offers the platform layer, with scripted answers
// and a log of the calls, for the layer's tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vesk_platform_test {

struct AllowedCall {
    std::uint64_t generation;
    std::string id;
    friend bool operator==(const AllowedCall&, const AllowedCall&) = default;
    friend std::ostream& operator<<(std::ostream& out, const AllowedCall& call) {
        return out << "(" << call.generation << ", " << call.id << ")";
    }
};

class FakeCore {
  public:
    // Forgets the log and every scripted answer.
    void reset();

    // vesk_apple_notification_allowed answers true except for these ids.
    void disallow(const std::string& id);

    // vesk_apple_badge_count answers these in order; the last one repeats.
    void set_badge_counts(std::vector<std::int64_t> counts);
    // The next badge count blocks until released.
    void block_next_badge_count();
    bool wait_until_badge_count_blocked(std::chrono::seconds timeout = std::chrono::seconds(30));
    void release_badge_count();

    std::vector<AllowedCall> allowed_calls();
    std::vector<std::string> activations();
    int permission_changes();
    int badge_count_calls();
    // Calls of any of the five functions.
    int calls();

    // The functions themselves.
    bool allowed(std::uint64_t generation, std::string id);
    bool presentable(std::string id);
    void permission_changed();
    bool activate(std::string id);
    std::int64_t badge_count();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<std::string> disallowed_;
    std::vector<AllowedCall> allowed_calls_;
    std::vector<std::string> presentable_calls_;
    std::vector<std::string> activations_;
    int permission_changes_ = 0;
    int badge_count_calls_ = 0;
    std::vector<std::int64_t> badge_counts_{-1};
    bool block_badge_ = false;
    bool badge_blocked_ = false;
};

FakeCore& fake_core();

}  // namespace vesk_platform_test

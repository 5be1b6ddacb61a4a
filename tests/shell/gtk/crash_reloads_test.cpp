#include "shell/gtk/crash_reloads.hpp"

#include <gtest/gtest.h>

namespace vesk_shell::gtk {
namespace {

using namespace std::chrono_literals;
using Verdict = CrashReloads::Verdict;

TEST(CrashReloads, ThreeReloadsAMinuteThenItGivesUpOnceAndForGood) {
    CrashReloads crashes;
    const auto start = CrashReloads::Clock::time_point{} + 1h;
    EXPECT_EQ(crashes.crashed(start), Verdict::reload);
    EXPECT_EQ(crashes.crashed(start + 10s), Verdict::reload);
    EXPECT_EQ(crashes.crashed(start + 20s), Verdict::reload);
    EXPECT_EQ(crashes.crashed(start + 59s), Verdict::give_up);
    // Given up, it stays so, also once the minute has long passed.
    EXPECT_EQ(crashes.crashed(start + 61s), Verdict::given_up);
    EXPECT_EQ(crashes.crashed(start + 1h), Verdict::given_up);
}

TEST(CrashReloads, CrashesSpreadOverMoreThanAMinuteKeepBeingReloaded) {
    CrashReloads crashes;
    auto at = CrashReloads::Clock::time_point{} + 1h;
    // One crash every 25 s: the minute before each holds two reloads only.
    for (int i = 0; i < 12; ++i, at += 25s) {
        EXPECT_EQ(crashes.crashed(at), Verdict::reload) << "crash " << i;
    }
    // A reload leaves the budget a minute after it was made.
    CrashReloads burst;
    const auto start = CrashReloads::Clock::time_point{} + 1h;
    EXPECT_EQ(burst.crashed(start), Verdict::reload);
    EXPECT_EQ(burst.crashed(start + 30s), Verdict::reload);
    EXPECT_EQ(burst.crashed(start + 60s), Verdict::reload);  // the first has left the minute
    EXPECT_EQ(burst.crashed(start + 61s), Verdict::reload);
    EXPECT_EQ(burst.crashed(start + 62s), Verdict::give_up);
}

}  // namespace
}  // namespace vesk_shell::gtk

// The launcher badge, watched as a dock watches it.
#include <algorithm>

#include "platform/badge.hpp"
#include "platform/boundary.h"
#include "platform/lifecycle.hpp"
#include "tests/platform/launcher_observer.hpp"
#include "tests/platform/platform_fixture.hpp"

namespace vesk_platform_test {
namespace {

class BadgeTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        launcher_ = std::make_unique<LauncherObserver>(bus_address());
        vesk_macos_notifications_install();
    }

    void TearDown() override {
        vesk_platform::shut_down();
        launcher_.reset();
        PlatformTest::TearDown();
    }

    LauncherObserver& launcher() { return *launcher_; }

    bool updates_reach(std::size_t count) {
        return eventually([&] { return launcher().updates().size() >= count; });
    }

    // Finishes the badge's work and every signal it sent.
    void settle() {
        vesk_platform::shut_down();
        launcher().sync();
    }

  private:
    std::unique_ptr<LauncherObserver> launcher_;
};

TEST_F(BadgeTest, TheCountIsShownHiddenAtZeroAndKeptWhenUnknown) {
    // Each step waits until its cycle has read the count for the last time,
    // so that the next count is not read by the cycle before.
    auto refresh_with = [&](std::int64_t count, int reads) {
        core().set_badge_counts({count});
        vesk_apple_badge_refresh();
        return eventually([&] { return core().badge_count_calls() == reads; });
    };

    ASSERT_TRUE(refresh_with(3, 2));
    ASSERT_TRUE(updates_reach(1));
    EXPECT_EQ(launcher().updates().back(), launcher_state(3, true));
    EXPECT_EQ(launcher().query(), launcher_state(3, true));

    ASSERT_TRUE(refresh_with(0, 4));
    ASSERT_TRUE(updates_reach(2));
    EXPECT_EQ(launcher().updates().back(), launcher_state(0, false));

    // A count the core cannot tell leaves the badge as it was.
    ASSERT_TRUE(refresh_with(-1, 5));
    EXPECT_EQ(launcher().query(), launcher_state(0, false));
    ASSERT_TRUE(refresh_with(5, 7));
    ASSERT_TRUE(updates_reach(3));
    EXPECT_EQ(launcher().updates(),
              (std::vector<LauncherState>{launcher_state(3, true), launcher_state(0, false),
                                          launcher_state(5, true)}));
}

TEST_F(BadgeTest, TenRefreshesDuringACycleCostOneMoreCycle) {
    core().set_badge_counts({3});
    core().block_next_badge_count();
    vesk_apple_badge_refresh();
    ASSERT_TRUE(core().wait_until_badge_count_blocked());
    for (int i = 0; i < 10; ++i) {
        vesk_apple_badge_refresh();
    }
    core().release_badge_count();
    ASSERT_TRUE(eventually([&] { return core().badge_count_calls() == 4; }));
    settle();
    // The second cycle's count is the one already sent: it is not sent again.
    EXPECT_EQ(launcher().updates(), (std::vector<LauncherState>{launcher_state(3, true)}));
    // Each cycle reads the count twice: to show it and to check it afterwards.
    EXPECT_EQ(core().badge_count_calls(), 4);
}

TEST_F(BadgeTest, OnlyACountOtherThanTheLastOneSentIsSent) {
    // Refreshes as the core asks for them, each after the one before has ended.
    int reads = 0;
    for (const std::int64_t count : {2, 2, 2, 0, 0, 2, 7, 7}) {
        core().set_badge_counts({count});
        vesk_apple_badge_refresh();
        reads += 2;
        ASSERT_TRUE(eventually([&] { return core().badge_count_calls() == reads; }));
    }
    settle();
    EXPECT_EQ(launcher().updates(),
              (std::vector<LauncherState>{launcher_state(2, true), launcher_state(0, false),
                                          launcher_state(2, true), launcher_state(7, true)}));
}

TEST_F(BadgeTest, ACountThatChangedDuringACycleIsShownByAnotherCycle) {
    // Read to be shown: 3; read again at the end of the cycle: 5.
    core().set_badge_counts({3, 5});
    vesk_apple_badge_refresh();
    ASSERT_TRUE(updates_reach(2));
    settle();
    EXPECT_EQ(launcher().updates(),
              (std::vector<LauncherState>{launcher_state(3, true), launcher_state(5, true)}));
}

TEST_F(BadgeTest, ABadgeHeldElsewhereOpensNoConnectionOnceTheLayerIsShutDown) {
    // As a thread in the middle of a refresh holds it.
    std::shared_ptr<vesk_platform::Badge> held = vesk_platform::Badge::shared();
    core().set_badge_counts({3});
    vesk_platform::shut_down();
    std::vector<std::string> before = bus_names(observer());
    std::sort(before.begin(), before.end());

    held->refresh();
    // The last holder: the badge goes here.
    held.reset();
    std::vector<std::string> after = bus_names(observer());
    std::sort(after.begin(), after.end());
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
        << "the badge connected to the bus after the layer was shut down";
    EXPECT_EQ(core().badge_count_calls(), 0);
    launcher().sync();
    EXPECT_TRUE(launcher().updates().empty());
}

}  // namespace
}  // namespace vesk_platform_test

// The layer's connection to the session bus.
#include <future>

#include "platform/boundary.h"
#include "tests/platform/platform_fixture.hpp"

namespace vesk_platform_test {
namespace {

class SessionTest : public PlatformTest {};

TEST_F(SessionTest, AWithdrawalDoesNotWaitForAConnectionBeingMade) {
    SilentBus silent(make_directory("silent") + "/bus");
    set_environment("DBUS_SESSION_BUS_ADDRESS", silent.address());
    auto submitting = std::async(std::launch::async, [] { return submit(payload("n1")); });
    ASSERT_TRUE(silent.wait_for_client());

    // The submission waits for the bus's answer; a withdrawal has nothing of
    // this run's to withdraw and answers at once.
    auto withdrawing = std::async(std::launch::async, [] { return withdraw("n1"); });
    bool answered = withdrawing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    silent.drop_clients();
    EXPECT_TRUE(answered) << "the withdrawal waited for the connection";
    EXPECT_EQ(withdrawing.get(), 0);
    EXPECT_EQ(submitting.get(), -1);
}

}  // namespace
}  // namespace vesk_platform_test

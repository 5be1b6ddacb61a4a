// Notifications on python3-dbusmock's notification daemon: what is sent,
// clicks, closing and withdrawal.
#include <set>

#include "platform/boundary.h"
#include "tests/platform/platform_fixture.hpp"

namespace vesk_platform_test {
namespace {

class NotificationEventsTest : public PlatformTest {
  protected:
    void start() {
        daemon_ = &start_mock_daemon();
        ASSERT_TRUE(daemon_->ready());
        vesk_macos_notifications_install();
    }

    MockNotificationDaemon& daemon() { return *daemon_; }

  private:
    MockNotificationDaemon* daemon_ = nullptr;
};

TEST_F(NotificationEventsTest, NotifyCarriesTheTitleTheBodyTheClickAndTheHints) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(submit(payload("n1", "conversation-7", "Alice", "Hi <b>there</b> & bye", 7)), 0);
    std::vector<RecordedNotify> notifies = daemon().notify_calls();
    ASSERT_EQ(notifies.size(), 1u);
    const RecordedNotify& notify = notifies[0];
    EXPECT_EQ(notify.app_name, "Vesk Messenger");
    EXPECT_EQ(notify.replaces_id, 0u);
    EXPECT_EQ(notify.icon, "org.vesk.messenger");
    EXPECT_EQ(notify.summary, "Alice");
    // This server does not read markup: the text goes as it is.
    EXPECT_EQ(notify.body, "Hi <b>there</b> & bye");
    EXPECT_EQ(notify.actions, (std::vector<std::string>{"default", "Ouvrir"}));
    EXPECT_EQ(notify.hints, (std::map<std::string, std::string>{
                                {"desktop-entry", "org.vesk.messenger"},
                                {"category", "im.received"},
                                {"sound-name", "message-new-instant"},
                                {"x-vesk-group", "conversation-7"},
                            }));
    EXPECT_EQ(notify.timeout, -1);
}

TEST_F(NotificationEventsTest, AClickReachesTheCoreWithOurId) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The daemon numbers its notifications from 1.
    ASSERT_EQ(submit(payload("n1")), 0);
    ASSERT_EQ(submit(payload("n2")), 0);

    // Another action, and a notification that is not ours, are not clicks.
    daemon().emit_action_invoked(1, "reply");
    daemon().emit_action_invoked(77, "default");
    daemon().emit_action_invoked(2, "default");
    // Signals from one sender arrive in order: once n2's click is in, the
    // others were seen and dropped.
    ASSERT_TRUE(eventually([&] { return !core().activations().empty(); }));
    EXPECT_EQ(core().activations(), std::vector<std::string>{"n2"});

    daemon().emit_action_invoked(1, "default");
    EXPECT_TRUE(eventually([&] {
        return core().activations() == std::vector<std::string>{"n2", "n1"};
    }));
}

TEST_F(NotificationEventsTest, AClosedNotificationLeavesTheMap) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(submit(payload("n1")), 0);
    ASSERT_EQ(submit(payload("n2")), 0);

    daemon().emit_notification_closed(1, 2);
    daemon().emit_action_invoked(2, "default");
    ASSERT_TRUE(eventually([&] { return !core().activations().empty(); }));

    // n1 is gone: withdrawing it sends nothing, a click on it reaches no one,
    // and submitting it shows it again.
    EXPECT_EQ(withdraw("n1"), 0);
    daemon().emit_action_invoked(1, "default");
    EXPECT_EQ(withdraw("n2"), 0);
    EXPECT_TRUE(
        eventually([&] { return daemon().close_calls() == std::vector<std::uint32_t>{2}; }));
    EXPECT_EQ(submit(payload("n1")), 0);
    EXPECT_EQ(daemon().notify_calls().size(), 3u);
    EXPECT_EQ(core().activations(), std::vector<std::string>{"n2"});
}

TEST_F(NotificationEventsTest, WithdrawingClosesWhatThisRunShowed) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(submit(payload("n1")), 0);

    EXPECT_EQ(withdraw("unknown"), 0);
    EXPECT_EQ(withdraw("n1"), 0);
    EXPECT_TRUE(
        eventually([&] { return daemon().close_calls() == std::vector<std::uint32_t>{1}; }));
    // Withdrawn already: nothing more goes out.
    EXPECT_EQ(withdraw("n1"), 0);
    EXPECT_EQ(permission(), 1);
    EXPECT_EQ(daemon().method_calls(),
              (std::vector<std::string>{"GetCapabilities", "Notify", "CloseNotification",
                                        "GetServerInformation"}));
}

TEST_F(NotificationEventsTest, WithdrawingRefusesBadIds) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(withdraw(""), -1);
    EXPECT_EQ(withdraw(std::string(129, 'a')), -1);
    EXPECT_EQ(withdraw("\xff\xfe"), -1);
    EXPECT_EQ(vesk_apple_notification_remove(nullptr, 3), -1);
    EXPECT_EQ(withdraw(std::string(128, 'a')), 0);
}

TEST_F(NotificationEventsTest, WithdrawingAnUnknownIdNeedsNoConnection) {
    MockNotificationDaemon& daemon = start_mock_daemon();
    ASSERT_TRUE(daemon.ready());
    std::vector<std::string> names = bus_names(observer());
    EXPECT_EQ(withdraw("n1"), 0);
    EXPECT_EQ(bus_names(observer()).size(), names.size());
    EXPECT_TRUE(daemon.method_calls().empty());
}

}  // namespace
}  // namespace vesk_platform_test

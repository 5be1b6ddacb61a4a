// A notification server that restarts, or another that takes its place: its
// ids start afresh and mean other notifications.
#include <future>

#include "platform/boundary.h"
#include "tests/platform/platform_fixture.hpp"

namespace vesk_platform_test {
namespace {

class ServerChangeTest : public PlatformTest {
  protected:
    // A notification of another program, on the current server: its server id.
    std::uint32_t notify_as_another_program() {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            observer(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", "Other", 0u, "", "Other", "other", nullptr, nullptr,
                          -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << "Notify: " << error->message;
            g_clear_error(&error);
            return 0;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        return id;
    }
};

TEST_F(ServerChangeTest, ANewServerHoldsNoneOfOurIdsAndIsAskedItsCapabilities) {
    FakeNotificationServer* server = &start_fake_server({.capabilities = {"body", "actions"}});
    ASSERT_TRUE(server->ready());
    vesk_macos_notifications_install();
    // The first server's 1.
    ASSERT_EQ(submit(payload("n1")), 0);

    stop_fake_server();
    server = &start_fake_server({.capabilities = {"body", "body-markup", "actions"}});
    ASSERT_TRUE(server->ready());
    // The layer takes note of the new server and asks it what it can do.
    ASSERT_TRUE(eventually([&] { return !server->method_calls().empty(); }));
    EXPECT_EQ(server->method_calls(), std::vector<std::string>{"GetCapabilities"});

    // The new server's 1 is another program's, and so is a click on it.
    ASSERT_EQ(notify_as_another_program(), 1u);
    server->emit_action_invoked(1, "default");
    // This server reads markup: bodies go escaped.
    ASSERT_EQ(submit(payload("n2", "g", "Alice", "a & b")), 0);
    EXPECT_EQ(server->notify_calls().back().body, "a &amp; b");
    server->emit_action_invoked(2, "default");
    ASSERT_TRUE(eventually([&] { return !core().activations().empty(); }));
    EXPECT_EQ(core().activations(), std::vector<std::string>{"n2"});

    // Withdrawing n1 leaves the other program's notification alone.
    EXPECT_EQ(withdraw("n1"), 0);
    EXPECT_EQ(withdraw("n2"), 0);
    ASSERT_TRUE(eventually([&] {
        std::vector<std::uint32_t> closed = server->close_calls();
        return !closed.empty() && closed.back() == 2;
    }));
    EXPECT_EQ(server->close_calls(), std::vector<std::uint32_t>{2});
}

TEST_F(ServerChangeTest, AnAnswerFromAServerThatWasReplacedIsNotTakenForTheNewOnes) {
    FakeNotificationServer& old_server = start_fake_server(
        {.held_notifies = FakeNotificationServer::every_notify, .replaceable = true});
    ASSERT_TRUE(old_server.ready());
    vesk_macos_notifications_install();
    auto submitting = std::async(std::launch::async, [] { return submit(payload("n1")); });
    ASSERT_TRUE(eventually([&] { return old_server.held_notify_count() == 1; }));

    FakeNotificationServer new_server(bus_address(), {.take_over = true});
    ASSERT_TRUE(new_server.ready());
    ASSERT_TRUE(eventually([&] { return !new_server.method_calls().empty(); }));
    // The old server still answers; its 7 is no id of the new one's.
    old_server.answer_held_notify(7);
    EXPECT_EQ(submitting.get(), -1);

    EXPECT_EQ(withdraw("n1"), 0);
    // The new server shows n1 now, and its answer comes after any close.
    EXPECT_EQ(submit(payload("n1")), 0);
    EXPECT_EQ(new_server.notify_calls().size(), 1u);
    EXPECT_TRUE(new_server.close_calls().empty());
}

}  // namespace
}  // namespace vesk_platform_test

// Submitting notifications to a notification server in the test process.
#include <future>
#include <limits>

#include "platform/boundary.h"
#include "tests/platform/platform_fixture.hpp"

namespace vesk_platform_test {
namespace {

// Holds a pointer to the fake server that start() fills in. server() dereferences it without a
// check, so a test may call server() only after start() has succeeded.
class SubmitTest : public PlatformTest {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE; otherwise a test would carry on with a server that is
    // not ready and nothing installed.
    void start(FakeNotificationServer::Options options = {}) {
        server_ = &start_fake_server(std::move(options));
        ASSERT_TRUE(server_->ready());
        vesk_macos_notifications_install();
    }

    FakeNotificationServer& server() { return *server_; }

  private:
    FakeNotificationServer* server_ = nullptr;
};

// A valid payload of exactly this many bytes.
std::string payload_of_size(std::size_t size) {
    // Measures the payload with an empty body, then fills the body with the bytes still wanted.
    // Were the base 60 bytes, a size of 65,536 would take 65,476 letters. An 'x' stays one byte in
    // JSON, so the sum is exact. The size must not be below the base, as the unsigned subtraction
    // would wrap.
    std::string id = "sized-" + std::to_string(size);
    std::string base = payload(id, "g", "t", "");
    return payload(id, "g", "t", std::string(size - base.size(), 'x'));
}

TEST_F(SubmitTest, PayloadLimits) {
    ASSERT_NO_FATAL_FAILURE(start());
    // One byte over the longest id accepted below; it serves as the overlong group too.
    const std::string long_id(129, 'b');
    struct Case {
        const char* name;
        std::string text;
        std::int32_t expected;
    };
    // Each accepted row needs an id of its own: a repeated id is answered 0 without another
    // Notify, and the count below would then be off by one.
    const std::vector<Case> cases = {
        {"empty", "", -1},
        {"65,536 bytes", payload_of_size(65536), 0},
        {"65,537 bytes", payload_of_size(65537), -1},
        {"id of 128 bytes", payload(std::string(128, 'a')), 0},
        {"id of 129 bytes", payload(long_id), -1},
        {"empty id", payload(""), -1},
        {"empty group", payload("n-empty-group", ""), -1},
        {"group of 129 bytes", payload("n-long-group", long_id), -1},
        {"id with a NUL", R"({"id":"a\u0000b","group":"g","title":"t","body":"b","generation":1})",
         -1},
        {"without generation", R"({"id":"n-nogen","group":"g","title":"t","body":"b"})", -1},
        {"without title", R"({"id":"n-notitle","group":"g","body":"b","generation":1})", -1},
        {"generation as text",
         R"({"id":"n-textgen","group":"g","title":"t","body":"b","generation":"1"})", -1},
        {"negative generation",
         R"({"id":"n-neggen","group":"g","title":"t","body":"b","generation":-1})", -1},
        {"fractional generation",
         R"({"id":"n-fracgen","group":"g","title":"t","body":"b","generation":1.5})", -1},
        {"title as a number",
         R"({"id":"n-numtitle","group":"g","title":5,"body":"b","generation":1})", -1},
        {"an extra member",
         R"({"id":"n-extra","group":"g","title":"t","body":"b","generation":1,"peer":"p"})", 0},
        {"members in another order",
         R"({"generation":1,"body":"b","title":"t","group":"g","id":"n-order"})", 0},
        {"malformed", R"({"id":"n-bad",)", -1},
        {"an array", R"(["n-array"])", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused rows expect an empty list of core calls, so the calls of an accepted row before
        // them must be cleared first.
        core().reset();
        // The server's record carries over from row to row, so each row is measured against the
        // count just before it.
        std::size_t notifies = server().notify_calls().size();
        EXPECT_EQ(submit(c.text), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(server().notify_calls().size(), notifies + 1);
        } else {
            // Refused before the core or the server is asked anything.
            EXPECT_TRUE(core().allowed_calls().empty());
            EXPECT_EQ(server().notify_calls().size(), notifies);
        }
    }
    // The length is 10 rather than 0, so that the null pointer is what gets refused and not an
    // empty payload.
    EXPECT_EQ(
        std::async(std::launch::async, [] { return vesk_apple_notification_submit(nullptr, 10); })
            .get(),
        -1);
}

TEST_F(SubmitTest, TheCoreIsAskedWithThePayloadsGenerationAndId) {
    ASSERT_NO_FATAL_FAILURE(start());
    // 18,446,744,073,709,551,615 does not fit a double exactly, so a generation that passed
    // through floating point on the way to the core would arrive changed.
    const std::uint64_t generation = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(submit(payload("n1", "g", "Alice", "Hi", generation)), 0);
    std::vector<AllowedCall> calls = core().allowed_calls();
    // Without this the loop would pass on an empty list. The core may be asked more than once, but
    // each time with the same pair.
    ASSERT_FALSE(calls.empty());
    for (const AllowedCall& call : calls) {
        EXPECT_EQ(call, (AllowedCall{generation, "n1"}));
    }
}

TEST_F(SubmitTest, TheSameIdTwiceIsAddedOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(submit(payload("n1")), 0);
    // Answered with success although nothing new is sent: the id already stands.
    EXPECT_EQ(submit(payload("n1")), 0);
    EXPECT_EQ(server().notify_calls().size(), 1u);
}

TEST_F(SubmitTest, ANotificationTheCoreNoLongerAllowsIsNotSent) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The connection's own first call must be recorded before the submission; otherwise the exact
    // list compared at the end could still be empty.
    ASSERT_TRUE(eventually([&] { return !server().method_calls().empty(); }));
    core().disallow("n1");
    EXPECT_EQ(submit(payload("n1")), -1);
    // Comparing the whole list rules out a Notify as well as any other call after the refusal.
    EXPECT_EQ(server().method_calls(), std::vector<std::string>{"GetCapabilities"});
}

TEST_F(SubmitTest, AShownNotificationNoLongerAllowedIsRefusedAndLeftToTheCoreToWithdraw) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(submit(payload("n1")), 0);
    core().disallow("n1");
    EXPECT_EQ(submit(payload("n1")), -1);
    // The refused repeat sends no second Notify. The close expected below follows the explicit
    // withdraw and names id 1, the one the server gave the first notification.
    EXPECT_EQ(server().notify_calls().size(), 1u);
    EXPECT_EQ(withdraw("n1"), 0);
    EXPECT_TRUE(
        eventually([&] { return server().close_calls() == std::vector<std::uint32_t>{1}; }));
}

TEST_F(SubmitTest, ANotificationDisallowedWhileItWasAddedIsClosed) {
    ASSERT_NO_FATAL_FAILURE(start({.held_notifies = FakeNotificationServer::every_notify}));
    // submit() waits for the server's reply, so it runs on another thread while this one changes
    // the core's mind.
    auto answer = std::async(std::launch::async, [] { return submit(payload("n1")); });
    ASSERT_TRUE(eventually([&] { return server().held_notify_count() == 1; }));
    // The order matters: a held Notify shows that the submission already got past the first
    // permission check. Disallowing now, before the reply, leaves only a check after the reply to
    // catch it.
    core().disallow("n1");
    // The server has shown the notification by answering, so the caller gets -1 and id 7 has to be
    // closed again.
    server().answer_held_notify(7);
    EXPECT_EQ(answer.get(), -1);
    EXPECT_TRUE(
        eventually([&] { return server().close_calls() == std::vector<std::uint32_t>{7}; }));
}

TEST_F(SubmitTest, AReplyAfterFiveSecondsIsStillEnteredInTheMap) {
    ASSERT_NO_FATAL_FAILURE(start({.held_notifies = FakeNotificationServer::every_notify}));
    // The server holds the reply back, so the wait runs out and the caller gets -1 while the
    // request itself stays out.
    EXPECT_EQ(submit(payload("n1")), -1);
    ASSERT_EQ(server().held_notify_count(), 1u);
    // The first request is still out and stands for a second one, which
    // would show it twice.
    EXPECT_EQ(submit(payload("n1")), 0);
    EXPECT_EQ(server().notify_calls().size(), 1u);

    server().answer_held_notify(42);
    // A repeat gives 0 both while the request is pending and once its reply is entered. What shows
    // that 42 was kept is the close after the withdraw below.
    EXPECT_TRUE(eventually([] { return submit(payload("n1")) == 0; }));
    EXPECT_EQ(server().notify_calls().size(), 1u);
    EXPECT_EQ(withdraw("n1"), 0);
    EXPECT_TRUE(
        eventually([&] { return server().close_calls() == std::vector<std::uint32_t>{42}; }));
}

TEST_F(SubmitTest, ANotifyNeverAnsweredHoldsNoOtherNotificationBack) {
    // Only the first Notify is held back; those after it are answered as usual.
    ASSERT_NO_FATAL_FAILURE(start({.held_notifies = 1}));
    EXPECT_EQ(submit(payload("n1", "g", "Held")), -1);
    // Pending: the request that is out stands for this one, and the
    // notifications after it go through.
    EXPECT_EQ(submit(payload("n1", "g", "Held")), 0);
    EXPECT_EQ(submit(payload("n2")), 0);
    // One Notify for n1 and one for n2; the repeat of n1 added none.
    EXPECT_EQ(server().notify_calls().size(), 2u);

    // The unanswered call is given up in the end, and n1 goes out again.
    EXPECT_TRUE(eventually([&] {
        // A repeat also gives 0 while the old call is pending, so the third Notify is what proves
        // n1 went out again. The submission stands first because it may be the one that raises the
        // count.
        return submit(payload("n1", "g", "Held")) == 0 && server().notify_calls().size() == 3;
    }));
    EXPECT_EQ(server().notify_calls().back().summary, "Held");
}

TEST_F(SubmitTest, AReplyAfterFiveSecondsIsClosedWhenNoLongerAllowed) {
    ASSERT_NO_FATAL_FAILURE(start({.held_notifies = FakeNotificationServer::every_notify}));
    EXPECT_EQ(submit(payload("n1")), -1);
    // Permission outranks the pending request: the same repeat that would give 0 above is now
    // refused.
    core().disallow("n1");
    // Still pending, and no longer allowed.
    EXPECT_EQ(submit(payload("n1")), -1);
    // No withdraw is made here, so the late reply alone must lead to the close of 43.
    server().answer_held_notify(43);
    EXPECT_TRUE(
        eventually([&] { return server().close_calls() == std::vector<std::uint32_t>{43}; }));
}

TEST_F(SubmitTest, AServerThatNeverListsItsCapabilitiesStillGetsTheFirstNotification) {
    // Does without start(), which would install and so connect before the submission. The local
    // name hides the fixture's server(), whose pointer stays null in this test.
    FakeNotificationServer& server = start_fake_server({.hold_capabilities = true});
    ASSERT_TRUE(server.ready());
    // The first submission connects, and its wait is its own.
    EXPECT_EQ(submit(payload("n1", "g", "Alice", "a & b")), 0);
    std::vector<RecordedNotify> notifies = server.notify_calls();
    ASSERT_EQ(notifies.size(), 1u);
    // Capabilities unknown: the body goes escaped, the safe form.
    EXPECT_EQ(notifies[0].body, "a &amp; b");
}

TEST_F(SubmitTest, BodiesAreEscapedForServersThatReadMarkup) {
    ASSERT_NO_FATAL_FAILURE(start({.capabilities = {"body", "body-markup", "actions"}}));
    EXPECT_EQ(submit(payload("n1", "g", "<i>Alice</i>",
                             "<a href=\"https://x.example/\">tap</a> & <b>now</b>")),
              0);
    std::vector<RecordedNotify> notifies = server().notify_calls();
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(
        notifies[0].body,
        "&lt;a href=&quot;https://x.example/&quot;&gt;tap&lt;/a&gt; &amp; &lt;b&gt;now&lt;/b&gt;");
    // Only the body is escaped; the title reaches the server as written, tags included.
    EXPECT_EQ(notifies[0].summary, "<i>Alice</i>");
}

}  // namespace
}  // namespace vesk_platform_test

// "native_reception_status" and the status events, through the dispatcher.
#include "host/native/status.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/native/bridge.hpp"
#include "host/native/events.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::native {
namespace {

using testing::HostApp;
namespace store = vesk_client_core::store;
using vesk_client_core::test_support::eventually;
using vesk_client_core::testing::fake_platform;

// Holds a file lock as another reception run would.
class HeldLock {
  public:
    // Creates the file when it is not there yet, so the lock can be taken before any run. LOCK_NB
    // turns a lock already held elsewhere into a test failure instead of a hang. A flock lock
    // belongs to the open file, so it also conflicts with a flock through a separate open in the
    // same process.
    explicit HeldLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor of this open file gives the lock up; no LOCK_UN is needed.
    ~HeldLock() { ::close(fd_); }

  private:
    int fd_;
};

// Builds the whole answer text, with the field order fixed, since the tests compare complete
// strings. State, background and permission get their quotes here; detail, attempt and success are
// inserted raw, so a caller passes null or a number as it is and a string together with its own
// quotes.
std::string status(const char* state, const char* background, const char* permission = "granted",
                   const char* detail = "null", const char* attempt = "null",
                   const char* success = "null") {
    return std::string(R"({"state":")") + state + R"(","backgroundAvailability":")" + background +
           R"(","notificationPermission":")" + permission + R"(","lastAttemptAt":)" + attempt +
           R"(,"lastSuccessAt":)" + success + R"(,"detailCode":)" + detail + "}";
}

// The "vesk-reception-event" events other than "status-changed".
std::vector<testing::Emitted> revision_events(HostApp& host) {
    std::vector<testing::Emitted> out;
    for (const auto& event : host.backend->emitted("vesk-reception-event")) {
        // The type is looked for as plain text in the payload; the remaining events keep the order
        // in which they were emitted.
        if (event.payload.find("status-changed") == std::string::npos) {
            out.push_back(event);
        }
    }
    return out;
}

// One host passes through all the steps, and each builds on the store and platform values left by
// the one before, so moving a step changes the texts expected after it.
TEST(ReceptionStatusCommand, AnswersAndFailures) {
    HostApp host;
    // No identity exists yet, which has an error of its own; the same generation 0 gives
    // identity-changed below, once there is one.
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":0})"),
              "error: identity not initialized");
    host.set_up_identity({.generation = 3});
    // Another generation, older or newer: the hyphenated code.
    for (const char* generation : {"2", "4", "0"}) {
        EXPECT_EQ(host.call("native_reception_status",
                            std::string(R"({"expectedGeneration":)") + generation + "}"),
                  "error: identity-changed");
    }
    // A fresh loop is paused; nothing has run yet.
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
              status("paused", "available"));
    // As the answers show, the fake platform's 2 reads as denied, -1 makes the whole command fail,
    // and 0 reads as not-requested, which then stays for the rest of the test.
    fake_platform().set_permission(2);
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
              status("paused", "available", "denied"));
    fake_platform().set_permission(-1);
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
              "error: notification service unavailable");
    fake_platform().set_permission(0);

    // Edits the stored values directly, past the host, so the answers below show that a change
    // counts from the next call on, without a restart.
    store::testing::RawDb raw(host.db_path());
    // A run started elsewhere holds the run lock: "running".
    {
        // The loop itself is still paused, so "running" comes from this lock alone. The end of the
        // block releases it, and later answers no longer see it.
        HeldLock run(host.db_path() + ".pull.lock");
        EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
                  status("running", "available", "not-requested"));
        // The unfinished hand-over wins, also over a held lock.
        raw.set_meta("receptionReady", "false");
        EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
                  status("unavailable", "unavailable", "not-requested", R"("migration-required")"));
    }
    // With the background switched off the second field turns from unavailable to disabled,
    // although reception is still not ready.
    raw.set_meta(
        "settings",
        R"({"backgroundEnabled":false,"notificationsEnabled":true,"notificationContent":"generic"})");
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
              status("unavailable", "disabled", "not-requested", R"("migration-required")"));
    // Ready again and with the lock released, the loop's own paused state shows through and the
    // detail code goes; the stored setting keeps the background disabled.
    raw.set_meta("receptionReady", "true");
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
              status("paused", "disabled", "not-requested"));
    // The outcome "partial" must not appear, since a paused loop reports no detail code. The two
    // times differ, so an answer that swapped them would fail.
    raw.set_meta(
        "receptionHistory",
        R"({"lastAttemptAt":1700000000000,"lastSuccessAt":1600000000000,"outcome":"partial"})");
    EXPECT_EQ(
        host.call("native_reception_status", R"({"expectedGeneration":3})"),
        status("paused", "disabled", "not-requested", "null", "1700000000000", "1600000000000"));

    // A failing read fails the whole computation with its text.
    raw.set_meta("settings", "{broken");
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
              "error: invalid encoding");
    // A missing entry is told apart from a malformed one: neither falls back to default settings,
    // but the error text differs.
    raw.erase_meta("settings");
    EXPECT_EQ(host.call("native_reception_status", R"({"expectedGeneration":3})"),
              "error: persistent storage failed");
}

TEST(ReceptionStatusCommand, AGivenUpLoopCarriesTheLastOutcome) {
    HostApp host;
    // The identity's keys are not in the keyring: the loop gives up after
    // one run.
    host.set_up_identity();
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    // Returns once the main loop has handled the focus event, which does not mean that a reception
    // run is over, so the state is polled below.
    host.window_event(vesk_shell::Focused{true});
    const SharedBridge bridge = existing_bridge(host.handle());
    ASSERT_TRUE(eventually([&] {
        return bridge->poll.get()->status() ==
               vesk_client_core::reception_status::ReceptionState::Unavailable;
    }));
    const std::string answer = host.call("native_reception_status", R"({"expectedGeneration":1})");
    // The attempt time comes from the clock and cannot be written down here, so the answer is
    // checked in two parts around it. rfind with position 0 matches only at the very start of the
    // text.
    EXPECT_EQ(
        answer.rfind(
            R"({"state":"unavailable","backgroundAvailability":"unavailable","notificationPermission":"granted","lastAttemptAt":)",
            0),
        0u)
        << answer;
    // The run counted as an attempt but not as a success, and its outcome becomes the detail code
    // because the loop is unavailable.
    EXPECT_NE(answer.find(R"("lastSuccessAt":null,"detailCode":"secrets-unavailable"})"),
              std::string::npos)
        << answer;
}

TEST(ReceptionStatusCommand, TheComputationChecksTheSessionAgain) {
    HostApp host;
    const auto session = host.set_up_identity();
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    const SharedBridge bridge = existing_bridge(host.handle());
    // Calls the computation directly, without the command's generation check. This first result is
    // the control: the second call has the same arguments, so its failure comes from the clear in
    // between.
    auto fresh =
        status::compute(*bridge, session, vesk_client_core::notifications::Permission::Granted);
    ASSERT_TRUE(fresh);
    // An identity reset between the generation check and the computation.
    const store::Database db = store::testing::open_store(host.db_path());
    ASSERT_TRUE(store::testing::Succeeds(db.clear(session)));
    auto stale =
        status::compute(*bridge, session, vesk_client_core::notifications::Permission::Granted);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), vesk_client_core::Error::IdentityChanged);
}

// The poll loop's status forwarder may send status events of its own at any
// time (the loop's first publication races its subscription), so these tests
// look at the events they expect, not at every event.

TEST(StatusEvents, NoStatusChangedWithoutAnIdentity) {
    HostApp host;
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"),
              "error: identity not initialized");
    host.backend->clear_emitted();
    events::status(host.handle());
    ASSERT_TRUE(host.backend->wait_for("vesk-reception-status", 1));
    // Without an identity the plain status event still goes out, with null as its payload.
    EXPECT_EQ(host.backend->emitted("vesk-reception-status")[0].payload, "null");
    // That nothing comes can only be checked for a limited time: 300 ms after the status event
    // have to pass without a reception event.
    EXPECT_FALSE(host.backend->wait_for("vesk-reception-event", 1, std::chrono::milliseconds(300)));
}

TEST(StatusEvents, StatusChangedFollowsTheStatusEvent) {
    HostApp host;
    host.set_up_identity({.generation = 2});
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":2})"), "null");
    host.backend->clear_emitted();
    events::status(host.handle());
    // The poll loop's forwarder may announce events of its own anywhere, also
    // before these: look for the status-changed event after the first status.
    const std::string expected = R"({"generation":2,"event":{"type":"status-changed","status":)" +
                                 status("paused", "available") + "}}";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        const auto emitted = host.backend->emitted();
        const auto first_status =
            std::find_if(emitted.begin(), emitted.end(),
                         [](const auto& e) { return e.event == "vesk-reception-status"; });
        // Both searches use the same snapshot, as the iterators belong to it. While no status
        // event has come, first_status is the end, the range is empty, any_of gives false and the
        // loop tries again.
        found = std::any_of(first_status, emitted.end(), [&](const auto& e) {
            return e.event == "vesk-reception-event" && e.payload == expected;
        });
        if (!found) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(found);
}

TEST(StatusEvents, DataAnnouncesOneRevisionTwice) {
    HostApp host;
    const auto session = host.set_up_identity();
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    const SharedBridge bridge = existing_bridge(host.handle());
    const store::Database db = store::testing::open_store(host.db_path());
    const auto revision = store::testing::value_of(db.revision(session));
    // Drops the events of the wake, so that positions 0 and 1 below count from the data call.
    host.backend->clear_emitted();
    events::data(host.handle(), bridge, session);
    std::vector<testing::Emitted> emitted;
    // The predicate leaves its last snapshot in emitted, so the checks below read the very events
    // that ended the wait.
    ASSERT_TRUE(eventually([&] {
        emitted = revision_events(host);
        return emitted.size() >= 2;
    }));
    const std::string r = std::to_string(revision);
    EXPECT_EQ(emitted[0].payload,
              R"({"generation":1,"event":{"type":"messages-changed","revision":)" + r + "}}");
    EXPECT_EQ(emitted[1].payload,
              R"({"generation":1,"event":{"type":"unread-changed","revision":)" + r + "}}");
    // A session that no longer holds announces nothing.
    ASSERT_TRUE(store::testing::Succeeds(db.clear(session)));
    host.backend->clear_emitted();
    events::data(host.handle(), bridge, session);
    events::status(host.handle());
    // The data call should leave no event to wait for, so the status event serves as the sign that
    // events are getting through.
    ASSERT_TRUE(host.backend->wait_for("vesk-reception-status", 1));
    // The revision read ends silently.
    EXPECT_FALSE(
        eventually([&] { return !revision_events(host).empty(); }, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace client_lib::native

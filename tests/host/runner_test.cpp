// The reception runner and window activity: run names, the trigger chosen
// from the focus and the store, the events of a run, a reset in the middle of
// a run, and the real poll loop receiving a message from the test relay.
#include "host/native/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "host/native/bridge.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/host/support/host_with_contact.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/reception_fixture.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::native {
namespace {

using namespace std::chrono_literals;
namespace json = vesk_client_core::json;
namespace store = vesk_client_core::store;
namespace model = vesk_client_core::model;
using testing::HostApp;
using vesk_client_core::scheduling::SyncTrigger;
using vesk_client_core::test_support::eventually;

// Text that does not parse is recorded as a failure together with the text itself, and the test
// goes on with a default value, so one bad payload does not abort the test at this point.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// The keys come back in the order members() gives them, so comparing the result with a list checks
// the order of the members as well as their names.
std::vector<std::string> keys_of(const json::Value& value) {
    std::vector<std::string> keys;
    for (const auto& member : value.as_object().members()) {
        keys.push_back(member.key);
    }
    return keys;
}

// The runner gets an empty first argument instead of a bridge. The two names taken by hand advance
// the same counter that run() uses, which is why the run below reports the third name.
TEST(Runner, RunNamesCountUpAndAGoneBridgeRunsAsCancelled) {
    HostApp host;
    const runner::Runner runner({}, host.handle());
    EXPECT_EQ(runner.next_run_name(), "native-1");
    EXPECT_EQ(runner.next_run_name(), "native-2");
    // Without the bridge (only while the process is torn down) the run is
    // reported as cancelled, with the next name, and nothing is announced.
    auto op = vesk_client_core::transport::Operation::with_budget(10s);
    // block_on drives the run to its end on this thread. The run needs no relay here, so the ten
    // seconds of budget are only an upper bound.
    const auto result = host.handle().runtime().block_on(runner.run(SyncTrigger::Foreground, op));
    EXPECT_EQ(result.request_id, "native-3");
    EXPECT_EQ(result.reason, "cancelled");
    EXPECT_EQ(result.passes_completed, 0u);
    EXPECT_TRUE(host.backend->emitted().empty());
    // The budget is in milliseconds: 300000 / 1000 / 60 is five minutes.
    EXPECT_EQ(runner::run_budget_ms, 300000u);
}

// The trigger is worked out from two sources: the bridge's focus flag and what the store holds at
// the time of the call. Each row below sets both and then asks again on the same bridge.
TEST(Runner, TriggerFollowsFocusReadinessAndSettings) {
    HostApp host;
    // The wake fails for want of an identity, yet the bridge exists afterwards. The test relies on
    // that to get a bridge with no session behind it.
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"),
              "error: identity not initialized");
    const SharedBridge bridge = existing_bridge(host.handle());
    // Fatal, because the bridge is dereferenced straight away.
    ASSERT_NE(bridge, nullptr);
    // No session: none, whatever the focus.
    EXPECT_EQ(runner::trigger_for(*bridge), std::nullopt);

    store::testing::Setup setup;
    setup.settings.background_enabled = false;
    const auto session = host.set_up_identity(setup);
    // The raw handle writes the stored values directly, which lets the rows hold states such as
    // settings that are not valid JSON.
    store::testing::RawDb raw(host.db_path());
    struct Row {
        bool ready;
        bool settings_readable;
        bool background;
        bool focused;
        std::optional<SyncTrigger> expected;
    };
    // Readiness and readable settings come first: if either is missing there is no trigger. Then
    // focus gives Foreground whatever the background setting says, and only without focus does
    // that setting decide between DesktopBackground and none. The third row, for example, is
    // ready, readable, background on and unfocused, so it expects DesktopBackground.
    const std::vector<Row> rows{
        {true, true, false, true, SyncTrigger::Foreground},
        {true, true, true, true, SyncTrigger::Foreground},
        {true, true, true, false, SyncTrigger::DesktopBackground},
        {true, true, false, false, std::nullopt},
        // Not ready for reception (the hand-over is unfinished): paused even focused.
        {false, true, true, true, std::nullopt},
        {false, true, true, false, std::nullopt},
        // Unreadable settings pause the loop in the foreground too.
        {true, false, true, true, std::nullopt},
    };
    for (const Row& row : rows) {
        // Both values are written again for each row, so that no row inherits the state of the one
        // before it.
        raw.set_meta("receptionReady", row.ready ? "true" : "false");
        if (row.settings_readable) {
            raw.set_meta(
                "settings",
                row.background
                    ? R"({"backgroundEnabled":true,"notificationsEnabled":true,"notificationContent":"generic"})"
                    : R"({"backgroundEnabled":false,"notificationsEnabled":true,"notificationContent":"generic"})");
        } else {
            raw.set_meta("settings", "{not json");
        }
        // The flag is set directly instead of through a window event, so only the choice of the
        // trigger is tested and the poll loop gets no focus change from here.
        bridge->foreground.store(row.focused);
        EXPECT_EQ(runner::trigger_for(*bridge), row.expected)
            << "ready " << row.ready << " settings " << row.settings_readable << " background "
            << row.background << " focused " << row.focused;
    }
    (void)session;
}

// A focus event does not create the bridge, and its value is not kept for later: the last event
// says unfocused, yet the bridge made afterwards by the wake starts with foreground true.
TEST(Runner, FocusBeforeTheBridgeDoesNothingAndTheBridgeStartsFocused) {
    HostApp host;
    host.set_up_identity();
    host.window_event(vesk_shell::Focused{false});
    EXPECT_EQ(existing_bridge(host.handle()), nullptr);
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    const SharedBridge bridge = existing_bridge(host.handle());
    EXPECT_TRUE(bridge->foreground.load());
    // The loop starts paused: no trigger until the first refresh.
    EXPECT_EQ(bridge->poll.get()->status(),
              vesk_client_core::reception_status::ReceptionState::Paused);
}

// A host whose identity's contact Alice sends through the test relay; its
// background reception is off.
class ReceptionOnTheHost : public testing::HostWithContact {
  protected:
    // The base class is constructed first and has to have made the bridge by then, because
    // existing_bridge only looks one up and gives null when there is none.
    ReceptionOnTheHost() : HostWithContact(false) { bridge = existing_bridge(host.handle()); }

    // Reads the contents of Alice's messages from the store through a handle opened for this call,
    // so it sees what has been written and not what the host holds in memory. With no entry under
    // her key the list is empty.
    std::vector<std::string> received() {
        const store::Database db = store::testing::open_store(host.db_path());
        const auto snapshot = store::testing::value_of(db.snapshot(session));
        std::vector<std::string> texts;
        if (auto it = snapshot.messages.find(alice.key()); it != snapshot.messages.end()) {
            for (const auto& message : it->second) {
                texts.push_back(message.content);
            }
        }
        return texts;
    }

    // Reads the journal afresh on each call, which lets a waiting test call it repeatedly until a
    // new entry appears.
    std::vector<vesk_client_core::diagnostics::Diagnostic> diagnostics() {
        const store::Database db = store::testing::open_store(host.db_path());
        return store::testing::value_of(db.diagnostics(session, 0));
    }

    // The window's own state is changed before the event is delivered, so code that asks the
    // window and code that reads the event get the same answer.
    void focus(bool gained) {
        host.main_window()->mirror_active(gained);
        host.window_event(vesk_shell::Focused{gained});
    }

    SharedBridge bridge;
};

// Follows one run from the focus event to its last effect. The message is sent first, so that the
// run started by the focus already finds it on the relay.
TEST_F(ReceptionOnTheHost, AFocusedWindowRunsThePollLoopAndAnnouncesTheResult) {
    send_from_alice("bonjour");
    EXPECT_TRUE(host.backend->emitted("vesk-reception").empty());
    focus(true);
    // The announcement comes after the message has been stored, so once this wait ends the store
    // can be read without polling.
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 1));
    EXPECT_EQ(received(), std::vector<std::string>{"bonjour"});

    const json::Value payload = parsed(host.backend->emitted("vesk-reception")[0].payload);
    EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"generation", "result"}));
    EXPECT_EQ(payload.as_object().find("generation")->as_unsigned(), 1u);
    const json::Value& result = *payload.as_object().find("result");
    EXPECT_EQ(
        keys_of(result),
        (std::vector<std::string>{
            "requestId", "reason", "passesCompleted", "distinctRelaysResponded", "messagesAdded",
            "duplicates", "rejectedEnvelopes", "acknowledgementsSucceeded",
            "acknowledgementsFailed", "acknowledgementsDeferred", "startedAt", "finishedAt"}));
    EXPECT_EQ(result.as_object().find("requestId")->as_string(), "native-1");
    EXPECT_EQ(result.as_object().find("reason")->as_string(), "completed");
    EXPECT_EQ(result.as_object().find("messagesAdded")->as_unsigned(), 1u);
    EXPECT_EQ(result.as_object().find("passesCompleted")->as_unsigned(), 1u);

    // The revision follows: messages-changed, then unread-changed, one
    // revision (status-changed events come and go beside them).
    std::vector<std::string> types;
    std::vector<std::uint64_t> revisions;
    // The revision events may arrive after the result, hence the wait. Each attempt goes through
    // all events emitted so far, so both lists are cleared first; otherwise a second attempt would
    // count the same events twice.
    ASSERT_TRUE(eventually([&] {
        types.clear();
        revisions.clear();
        for (const auto& event : host.backend->emitted("vesk-reception-event")) {
            const json::Value value = parsed(event.payload);
            EXPECT_EQ(keys_of(value), (std::vector<std::string>{"generation", "event"}));
            const json::Value& inner = *value.as_object().find("event");
            const std::string type = inner.as_object().find("type")->as_string();
            if (type != "status-changed") {
                types.push_back(type);
                revisions.push_back(inner.as_object().find("revision")->as_unsigned());
            }
        }
        // Two events are enough to stop waiting. The exact comparison below then fails if a third
        // one was already there.
        return types.size() >= 2;
    }));
    EXPECT_EQ(types, (std::vector<std::string>{"messages-changed", "unread-changed"}));
    EXPECT_EQ(revisions[0], revisions[1]);

    // Within the run, "vesk-reception-status" comes before "vesk-reception".
    const auto all = host.backend->emitted();
    // The size of the list stands for "not found", since it is one past the last valid index.
    std::size_t status_at = all.size(), reception_at = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The second condition keeps the first match: once reception_at is set, later results no
        // longer move it.
        if (all[i].event == "vesk-reception" && reception_at == all.size()) {
            reception_at = i;
        }
    }
    // Stops at the first result, so status_at ends on the last status event before it. With
    // status, status, result at indexes 0, 1 and 2, reception_at is 2 and status_at is 1.
    for (std::size_t i = 0; i < reception_at; ++i) {
        if (all[i].event == "vesk-reception-status") {
            status_at = i;
        }
    }
    EXPECT_LT(status_at, reception_at);
    EXPECT_EQ(all[status_at].payload, "null");

    // The run's journal entry, and the notification pass that followed it.
    const auto journal = diagnostics();
    // Fatal, because back() must not be called on an empty journal.
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().trigger, SyncTrigger::Foreground);
    EXPECT_EQ(journal.back().app_state, vesk_client_core::diagnostics::AppState::Foreground);
    // The notification pass is not finished when the result is announced, so its badge refresh has
    // to be waited for.
    EXPECT_TRUE(eventually([] {
        return vesk_client_core::testing::fake_platform().count(
                   vesk_client_core::testing::PlatformFunction::BadgeRefresh) > 0;
    }));

    // A wake while focused runs again at once, under the next name.
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 2));
    const json::Value second = parsed(host.backend->emitted("vesk-reception")[1].payload);
    EXPECT_EQ(second.as_object().find("result")->as_object().find("requestId")->as_string(),
              "native-2");
}

// Goes through both outcomes of a lost focus in one host. The setting is changed between them
// while the loop is paused, and the next focus change makes it count.
TEST_F(ReceptionOnTheHost, LosingTheFocusPausesOrGoesToTheBackground) {
    focus(true);
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 1));
    // Background reception off: losing the focus pauses the loop.
    focus(false);
    // The loop takes up the focus change in its own time, so the status is polled instead of read
    // once.
    ASSERT_TRUE(eventually([&] {
        return bridge->poll.get()->status() ==
               vesk_client_core::reception_status::ReceptionState::Paused;
    }));
    // Background reception on: the loop goes on under "desktop-background".
    const store::Database db = store::testing::open_store(host.db_path());
    ASSERT_TRUE(store::testing::Succeeds(db.update_settings(
        session, model::ReceptionSettings{true, true, model::NotificationContent::Generic})));
    // Regaining the focus gives a second foreground run. Waiting for its result keeps it apart
    // from the background run that the next focus loss should start.
    focus(true);
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 2));
    focus(false);
    // The journal is read again at each attempt. Its newest entry is at the front, so the
    // condition holds once the background run has been recorded after the foreground ones.
    ASSERT_TRUE(eventually([&] {
        const auto journal = diagnostics();
        return !journal.empty() && journal.front().trigger == SyncTrigger::DesktopBackground;
    }));
    const auto journal = diagnostics();
    EXPECT_EQ(journal.front().app_state, vesk_client_core::diagnostics::AppState::Background);
}

TEST_F(ReceptionOnTheHost, ARefreshOfALossThatActsAfterTheNextGainLeavesReceptionAwake) {
    focus(true);
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 1));
    // The focus is lost and at once gained again. The loss's refresh reads
    // the store while the focus is lost, and acts only after the gain's
    // refresh has retargeted and woken the loop.
    focus(false);
    const runner::StoreAllowance older = runner::read_allowance(*bridge);
    focus(true);
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 2));
    runner::apply(*bridge, older, false);
    // The window has the focus: the loop still runs for the foreground.
    send_from_alice("encore là");
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 3));
    EXPECT_EQ(received(), std::vector<std::string>{"encore là"});
    EXPECT_EQ(diagnostics().front().trigger, SyncTrigger::Foreground);
}

TEST_F(ReceptionOnTheHost, AResetDuringARunAnnouncesNothing) {
    send_from_alice("pendant la remise à zéro");
    // The relay keeps the poll request unanswered, which stops the run at a known point while the
    // identity is replaced.
    relay.set_fault("pollEnvelopes", vesk_client_core::test_support::Fault::hold());
    focus(true);
    // The request must have reached the relay first. Otherwise the identity could change before
    // the run starts, and nothing would be tested in the middle of it.
    ASSERT_TRUE(relay.wait_for_requests("pollEnvelopes", 1));
    // The fake platform's count is taken before the reset, so that only a refresh made after this
    // point satisfies the wait below.
    const std::size_t badge_refreshes = vesk_client_core::testing::fake_platform().count(
        vesk_client_core::testing::PlatformFunction::BadgeRefresh);
    // A new identity while the run waits for the relay.
    const store::Database db = store::testing::open_store(host.db_path());
    ASSERT_TRUE(store::testing::Succeeds(db.replace_identity(session, store::testing::key(7))));
    // Cleared while the run is still held, so that what is found later was emitted after the
    // reset.
    host.backend->clear_emitted();
    // The fault goes before the held request is released, so that a later poll is not held in its
    // turn.
    relay.clear_faults();
    relay.release();
    // The run ends for the loop (which gives up on a changed identity) and
    // its notification pass still starts.
    ASSERT_TRUE(eventually([&] {
        return bridge->poll.get()->status() ==
               vesk_client_core::reception_status::ReceptionState::Unavailable;
    }));
    EXPECT_TRUE(eventually([&] {
        return vesk_client_core::testing::fake_platform().count(
                   vesk_client_core::testing::PlatformFunction::BadgeRefresh) > badge_refreshes;
    }));
    // These checks for absence mean something only because both waits above have passed: the loop
    // has given up and its notification pass has begun. Status changes may still be emitted, so
    // only the two revision events are ruled out.
    EXPECT_TRUE(host.backend->emitted("vesk-reception").empty());
    for (const auto& event : host.backend->emitted("vesk-reception-event")) {
        EXPECT_EQ(event.payload.find("messages-changed"), std::string::npos) << event.payload;
        EXPECT_EQ(event.payload.find("unread-changed"), std::string::npos) << event.payload;
    }
}

// Shutdown is called three times in a row to show that repeating it is harmless. The state it has
// to clear, a visible peer, is set up beforehand.
TEST_F(ReceptionOnTheHost, ShutdownStopsTheLoopAndRepeatsHarmlessly) {
    host.main_window()->mirror_visible(true);
    focus(true);
    ASSERT_TRUE(host.backend->wait_for("vesk-reception", 1));
    EXPECT_EQ(host.call("native_visible_peer",
                        R"({"peer":")" + alice.key() + R"(","expectedGeneration":1})"),
              "null");
    // Without this check the empty visible peer after the shutdown would prove nothing, as it
    // might not have been set at all.
    ASSERT_EQ(bridge->visibility->visible_peer(), alice.key());
    for (int run = 0; run < 3; ++run) {
        // Each shutdown runs through on_main, that is, on the host's main thread and not on the
        // test's.
        host.on_main([&] { shutdown(host.handle()); });
    }
    EXPECT_EQ(bridge->visibility->visible_peer(), std::nullopt);
    // The stopped loop runs no more, however it is woken.
    send_from_alice("après la fin");
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    focus(true);
    // One result exists from before the shutdown, so a second would mean that the loop ran again.
    // The wait is expected to run out, and 500 ms keeps that short.
    EXPECT_FALSE(host.backend->wait_for("vesk-reception", 2, 500ms));
    // Alice's message was sent after the only run, so an empty store confirms that nothing fetched
    // it.
    EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace client_lib::native

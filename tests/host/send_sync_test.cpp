// "native_send" and "native_sync" through the dispatcher against the test
// relay: answers, failures in their order, what each announces, and the
// tracking of a sync by its request id.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/identity.hpp"
#include "core/relay/sending.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "host/native/bridge.hpp"
#include "tests/host/support/answers.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/host/support/host_with_contact.hpp"
#include "tests/support/reception_fixture.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/test_relay.hpp"

namespace client_lib::native {
namespace {

using namespace std::chrono_literals;
namespace json = vesk_client_core::json;
namespace store = vesk_client_core::store;
namespace model = vesk_client_core::model;
using testing::HostApp;
using testing::parsed;
using vesk_client_core::test_support::eventually;
using vesk_client_core::test_support::Fault;
using vesk_client_core::test_support::TestRelay;

// Every event comes from the command under test: the poll loop waits, paused.
class MessagingOnTheHost : public testing::HostWithContact {
  protected:
    // Setting up the host emits events of its own. They are dropped here because announced()
    // counts every revision event since the last clearing.
    MessagingOnTheHost() { host.backend->clear_emitted(); }

    // Peer and content go through the JSON writer, so quotes and control characters are escaped.
    // The result is the receipt as JSON or a text that starts with "error: ".
    std::string send(const std::string& peer, const std::string& content,
                     std::uint64_t generation = 1) {
        return host.call("native_send", R"({"peer":)" + json::write(json::Value(peer)).value() +
                                            R"(,"content":)" + json::write(json::Value(content)).value() +
                                            R"(,"expectedGeneration":)" +
                                            std::to_string(generation) + "}");
    }

    // Only the id is escaped; the trigger is put between quotes as it stands and must be a plain
    // word. sync_args("r") gives
    // {"request":{"requestId":"r","trigger":"manual","budgetMs":60000,"maxPasses":1},"expectedGeneration":1}.
    std::string sync_args(const std::string& id, const std::string& trigger = "manual",
                          std::uint64_t budget = 60000, int passes = 1,
                          std::uint64_t generation = 1) {
        return R"({"request":{"requestId":)" + json::write(json::Value(id)).value() + R"(,"trigger":")" +
               trigger + R"(","budgetMs":)" + std::to_string(budget) + R"(,"maxPasses":)" +
               std::to_string(passes) + R"(},"expectedGeneration":)" + std::to_string(generation) +
               "}";
    }

    // Reads the current revision from the store, not from an event, so a test can compare what was
    // announced with what was written.
    std::uint64_t revision() { return store::testing::value_of(db->revision(session)); }

    // The revision events among "vesk-reception-event" (the poll loop's status
    // forwarder may add status-changed events at any time), as type and revision.
    std::vector<std::pair<std::string, std::uint64_t>> revision_events() {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const auto& event : host.backend->emitted("vesk-reception-event")) {
            const json::Value value = parsed(event.payload);
            EXPECT_EQ(value.as_object().find("generation")->as_unsigned(), 1u);
            const json::Object& inner = value.as_object().find("event")->as_object();
            const std::string type = inner.find("type")->as_string();
            if (type != "status-changed") {
                out.emplace_back(type, inner.find("revision")->as_unsigned());
            }
        }
        return out;
    }

    // Waits for one announcement: messages-changed, then unread-changed, with
    // one revision of at least the given one.
    bool announced(std::uint64_t at_least) {
        // False here means that fewer than two revision events arrived in time.
        if (!eventually([&] { return revision_events().size() >= 2; })) {
            return false;
        }
        // The events are read again after the wait, and their number must be exactly two. A
        // leftover or a second announcement therefore fails the test, so a test can use this once
        // unless it clears the events in between.
        const auto events = revision_events();
        EXPECT_EQ(events.size(), 2u);
        return events[0].first == "messages-changed" && events[1].first == "unread-changed" &&
               events[0].second == events[1].second && events[0].second >= at_least;
    }
};

// ---------------------------------------------------------------------------
// native_send

TEST_F(MessagingOnTheHost, ASendAnswersItsReceiptAndAnnouncesTheRevision) {
    // Must be read before the send, which raises it.
    const std::uint64_t before = revision();
    const std::string answer = send(alice.key(), "bonjour");
    // Recording the message raises the revision by one. From 3, for example, the message is
    // recorded at 4, and an announcement of 4 or more is accepted.
    const std::uint64_t recorded = before + 1;
    const json::Value receipt = parsed(answer);
    std::vector<std::string> keys;
    for (const auto& member : receipt.as_object().members()) {
        keys.push_back(member.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"messageId", "timestamp", "recorded"}));
    const std::string id = receipt.as_object().find("messageId")->as_string();
    // The id has the text form of a version 4 UUID: 36 characters with the version digit at index
    // 14, after 8 digits, a hyphen, 4 digits and another hyphen.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(receipt.as_object().find("recorded")->as_bool());
    const auto snapshot = store::testing::value_of(db->snapshot(session));
    ASSERT_EQ(snapshot.messages.at(alice.key()).size(), 1u);
    const model::Message& stored = snapshot.messages.at(alice.key())[0];
    EXPECT_EQ(stored.id, id);
    EXPECT_EQ(stored.content, "bonjour");
    // The two timestamps are compared as written JSON, so the receipt must show the same number as
    // the stored message.
    EXPECT_EQ(json::write(stored.timestamp).value(), json::write(*receipt.as_object().find("timestamp")).value());
    EXPECT_EQ(relay.stored(alice.key()).size(), 1u);
    // The revision of the recorded message, or a later one of the delivery's
    // relay bookkeeping; no reception result for a send.
    EXPECT_TRUE(announced(recorded));
    EXPECT_TRUE(host.backend->emitted("vesk-reception").empty());
}

// The failures are provoked one after another on the same host, so the order of the steps matters:
// each one builds on the state left by those before it.
TEST_F(MessagingOnTheHost, SendFailuresBeforeAndInsideTheEngine) {
    // Refused before the engine: nothing is announced.
    EXPECT_EQ(send(alice.key(), "x", 2), "error: identity changed");
    EXPECT_EQ(host.call("native_send", R"({"peer":"p","content":"x"})"),
              "error: invalid args `expectedGeneration` for command `native_send`: command "
              "native_send missing required key expectedGeneration");
    // Inside the engine: the revision follows all the same.
    EXPECT_EQ(send("not a contact", "x"), "error: invalid identity");
    // announced() insists on exactly two events, so this also proves that the two refusals above
    // announced nothing.
    EXPECT_TRUE(announced(revision()));

    // The limit lies between these two sizes: 8177 bytes are refused and 8176 are still recorded.
    // Empty content is allowed too.
    EXPECT_EQ(send(alice.key(), std::string(8177, 'a')), "error: invalid envelope");
    EXPECT_NE(send(alice.key(), std::string(8176, 'a')).find("\"recorded\":true"),
              std::string::npos);
    EXPECT_NE(send(alice.key(), "").find("\"recorded\":true"), std::string::npos);

    store::testing::RawDb raw(host.db_path());
    raw.set_meta("receptionReady", "false");
    EXPECT_EQ(send(alice.key(), "x"), "error: persistent storage failed");
    // Readiness is restored first, or the next send would fail with the storage error again and
    // the empty relay list would not be reached.
    raw.set_meta("receptionReady", "true");
    raw.set_meta("origins", "[]");
    EXPECT_EQ(send(alice.key(), "x"), "error: no allowed relays");
    // The relay list is still empty here, yet the answer names the identity, so the missing
    // identity is found before the missing relays.
    raw.erase_meta("identity");
    EXPECT_EQ(send(alice.key(), "x"), "error: identity not initialized");
}

TEST_F(MessagingOnTheHost, UnreachableRelaysAreNetworkUnavailable) {
    relay.stop();
    EXPECT_EQ(send(alice.key(), "x"), "error: network unavailable");
}

TEST_F(MessagingOnTheHost, CancelDoesNotReachASend) {
    // Holds a single push, which leaves the send unfinished while the cancels are tried.
    relay.set_fault("pushEnvelope", Fault::hold(), 1);
    // start_call does not wait for the answer, so the test can make further calls while the send
    // is held.
    host.start_call("native_send",
                    R"({"peer":")" + alice.key() + R"(","content":"x","expectedGeneration":1})");
    ASSERT_TRUE(relay.wait_for_requests("pushEnvelope", 1));
    // A send carries no request id, so no id given to cancel can match it. The call answers null
    // all the same, and the send still completes once the relay lets it go.
    for (const char* id : {"", "x", "1"}) {
        EXPECT_EQ(host.call("native_cancel", R"({"requestId":")" + std::string(id) + R"("})"),
                  "null");
    }
    relay.release();
    const auto answers = host.wait_answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("\"recorded\":true"), std::string::npos) << answers[0];
}

// ---------------------------------------------------------------------------
// native_sync

TEST(SyncCommand, OtherTriggersAreRefusedBeforeTheBridge) {
    HostApp host;
    // The command line of the interface uses "manual" and "foreground" in the tests below; these
    // other triggers are turned away by name.
    for (const char* trigger : {"desktop-background", "network-restored", "android-service",
                                "ios-processing", "ios-continued-processing"}) {
        EXPECT_EQ(host.call("native_sync",
                            R"({"request":{"requestId":"r","trigger":")" + std::string(trigger) +
                                R"(","budgetMs":1000,"maxPasses":1},"expectedGeneration":1})"),
                  "error: invalid-ui-trigger")
            << trigger;
    }
    // No vault was built and no database file exists, which shows that the refusals came before
    // any native state was created.
    EXPECT_EQ(host.vault_builds.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(host.db_path()));
    const std::string two = host.call(
        "native_sync",
        R"({"request":{"requestId":"r","trigger":"manual","budgetMs":1000,"maxPasses":2},"expectedGeneration":1})");
    // rfind with position 0 matches only at the start of the text, so this checks the prefix. The
    // pass count is rejected while the arguments are decoded, which is why the error names the
    // argument and not the sync.
    EXPECT_EQ(two.rfind("error: invalid args `request` for command `native_sync`: ", 0), 0u) << two;
    EXPECT_NE(two.find("maxPasses must be 1 or 3"), std::string::npos) << two;
}

// The whole path of a successful sync, with the caller getting the result as its answer instead of
// as an event.
TEST_F(MessagingOnTheHost, ASyncReceivesAndAnnouncesButSendsNoReceptionEvent) {
    send_from_alice("bonjour");
    const std::string answer = host.call("native_sync", sync_args("ui-1", "manual", 600000, 3));
    const json::Value result = parsed(answer);
    EXPECT_EQ(result.as_object().find("requestId")->as_string(), "ui-1");
    EXPECT_EQ(result.as_object().find("reason")->as_string(), "completed");
    EXPECT_EQ(result.as_object().find("messagesAdded")->as_unsigned(), 1u);
    // "manual" makes one pass whatever maxPasses says.
    EXPECT_EQ(result.as_object().find("passesCompleted")->as_unsigned(), 1u);
    // The status was sent before the answer; the revision follows.
    EXPECT_FALSE(host.backend->emitted("vesk-reception-status").empty());
    EXPECT_TRUE(announced(1));
    EXPECT_TRUE(host.backend->emitted("vesk-reception").empty());
    // The id is free again.
    EXPECT_NE(
        host.call("native_sync", sync_args("ui-1", "foreground")).find("\"requestId\":\"ui-1\""),
        std::string::npos);
}

// Checks the generation and both ends of the id length: 0 and 129 characters are refused, 128 are
// accepted.
TEST_F(MessagingOnTheHost, SyncRefusalsRegisterNothing) {
    EXPECT_EQ(host.call("native_sync", sync_args("r", "manual", 1000, 1, 2)),
              "error: identity changed");
    EXPECT_EQ(host.call("native_sync", sync_args("")), "error: invalid-request-id");
    EXPECT_EQ(host.call("native_sync", sync_args(std::string(129, 'a'))),
              "error: invalid-request-id");
    EXPECT_NE(host.call("native_sync", sync_args(std::string(128, 'a'))).find("\"reason\""),
              std::string::npos);
    // Empty after the refusals and after the accepted sync as well, so neither leaves an entry
    // behind.
    EXPECT_TRUE(existing_bridge(host.handle())->operations.lock()->empty());
}

// The relay holds the only poll, which keeps the sync registered long enough to try its id again
// and then to cancel it.
TEST_F(MessagingOnTheHost, ASyncIsTrackedByItsIdAndCancelledWithIt) {
    relay.set_fault("pollEnvelopes", Fault::hold(), 1);
    host.start_call("native_sync", sync_args("held"));
    // Once the poll has reached the relay the sync is certain to be registered, so the duplicate
    // below is refused for its id and not let in by a race.
    ASSERT_TRUE(relay.wait_for_requests("pollEnvelopes", 1));
    EXPECT_EQ(host.call("native_sync", sync_args("held")), "error: request-already-active");
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"held"})"), "null");
    // The answer arrives while the relay is still holding the request, so the cancel itself ended
    // the sync and not a reply from the relay.
    const auto answers = host.wait_answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(parsed(answers[0]).as_object().find("reason")->as_string(), "cancelled")
        << answers[0];
    relay.release();
    EXPECT_FALSE(host.backend->emitted("vesk-reception-status").empty());
    // A cancelled sync still announces its revision. The refused duplicate announced none, or
    // there would be more than two events.
    EXPECT_TRUE(announced(1));
    EXPECT_TRUE(existing_bridge(host.handle())->operations.lock()->empty());
}

}  // namespace
}  // namespace client_lib::native

// The snapshot's text kept per store revision: repeated requests of one state
// are answered with one text written once; every kind of write that changes
// what the snapshot shows changes the answer, whoever makes it; and the
// writes that leave the revision alone leave nothing the snapshot shows.
#include "host/native/snapshot_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/messages.hpp"
#include "core/store/notification_receipts.hpp"
#include "core/value/diagnostics.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/permission.hpp"
#include "core/value/record.hpp"
#include "host/native/bridge.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/text.hpp"

namespace client_lib::native {
namespace {

namespace json = vesk_client_core::json;
namespace model = vesk_client_core::model;
namespace store = vesk_client_core::store;
using store::testing::key;
using store::testing::Succeeds;

// The tests write through db, a second connection to the store file the host has open, and read
// through the page's command. The bridge therefore has to learn of a change from the store itself,
// because no command it handled made the change.
class SnapshotTextTest : public ::testing::Test {
  protected:
    // The order matters: the identity must exist before the store is opened for its session, and
    // the first snapshot must be answered before the bridge is fetched, since existing_bridge()
    // takes what is there and builds nothing.
    SnapshotTextTest() {
        store::testing::Setup setup;
        setup.identity = me;
        // No relay: no reception run edits the relay state behind the test.
        setup.origins = {};
        session = host.set_up_identity(setup);
        db.emplace(store::testing::open_store(host.db_path()));
        // This leaves one contact and one message with timestamp 5. The later tests place their
        // messages around that 5. The nullopt passed to receive means that no conversation is on
        // screen.
        EXPECT_TRUE(Succeeds(db->put_contact(session, {"c-peer", peer, key(3), "Peer", 1.0})));
        EXPECT_TRUE(Succeeds(db->receive(
            session, store::testing::received(peer, me, "m1", "hello", json::Value(5)),
            std::nullopt)));
        // The first call builds the bridge.
        EXPECT_EQ(snapshot(), fresh());
        bridge = existing_bridge(host.handle());
    }

    // Asks as the page does, with the generation of the current session. A test that replaces the
    // identity must update session first, or the answer is "error: identity changed" instead of a
    // snapshot.
    std::string snapshot() {
        return host.call("native_repository",
                         R"({"command":{"operation":"snapshot"},"expectedGeneration":)" +
                             std::to_string(session.generation) + "}");
    }
    // The text of a snapshot read now, as the page would receive it uncached.
    std::string fresh() {
        // Reads through db and so bypasses the bridge and its counters. A failed read gives a text
        // no snapshot equals, so the comparison fails too instead of reading a missing value.
        auto read = db->snapshot(session);
        EXPECT_TRUE(read);
        return read ? json::write(json::to_value(*read)).value() : std::string("no snapshot");
    }

    const std::string me = key(1);
    const std::string peer = key(2);
    // Members are destroyed in reverse order: the bridge reference and db go first, then the host
    // stops its loop and releases the store's keeper. Declaring db above host would keep its
    // connection open past that release.
    testing::HostApp host;
    store::Session session;
    std::optional<store::Database> db;
    SharedBridge bridge;
};

TEST_F(SnapshotTextTest, RepeatedRequestsOfOneRevisionAnswerTheTextWrittenOnce) {
    ASSERT_NE(bridge, nullptr);
    // The fixture's own snapshot has already written this revision's text, so the count taken here
    // must not move again. The seven requests below, one here and six in the loop, are all
    // answered from that text.
    const std::uint64_t written = bridge->snapshots.written();
    const std::string first = snapshot();
    EXPECT_EQ(first, fresh());
    // A "markRead" that changes nothing (the peer is not on screen) answers the same text.
    const std::string mark = R"({"command":{"operation":"markRead","peer":")" + peer +
                             R"("},"expectedGeneration":1})";
    // The two commands alternate, so a markRead that dropped the kept text or moved the revision
    // would show in the next snapshot or in the count after the loop.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(snapshot(), first);
        EXPECT_EQ(host.call("native_repository", mark), first);
    }
    EXPECT_EQ(bridge->snapshots.written(), written);

    // A stale generation is refused as before, the kept text notwithstanding.
    EXPECT_EQ(host.call("native_repository",
                        R"({"command":{"operation":"snapshot"},"expectedGeneration":0})"),
              "error: identity changed");
}

// Each write is followed by one request, and its answer is compared both with the previous answer
// and with a direct read. The first comparison catches a stale text, the second a text that
// changed but is incomplete.
TEST_F(SnapshotTextTest, EveryWriteThatChangesTheSnapshotChangesTheAnswer) {
    const std::string other = key(4);
    struct Write {
        const char* name;
        std::function<bool()> run;
    };
    // The list runs in order and each entry builds on the ones before. The rename needs the
    // contact put just above it, mark_read needs the unread message received just before it, and
    // delete_conversation needs the one that record_sent opened with the other peer.
    const std::vector<Write> writes{
        {"put_contact",
         [&] { return Succeeds(db->put_contact(session, {"c-other", other, key(5), "O", 2.0})); }},
        {"put_contact renaming",
         [&] { return Succeeds(db->put_contact(session, {"c-other", other, key(5), "P", 2.0})); }},
        {"remove_contact", [&] { return Succeeds(db->remove_contact(session, other)); }},
        {"receive",
         [&] {
             return Succeeds(db->receive(
                 session, store::testing::received(peer, me, "m2", "again", json::Value(6)),
                 std::nullopt));
         }},
        {"receive on screen",
         [&] {
             // Here the peer is passed as the conversation on screen. The message is new all the
             // same, so the answer must change even if nothing is left unread.
             return Succeeds(db->receive(
                 session, store::testing::received(peer, me, "m3", "seen", json::Value(7)),
                 std::string_view(peer)));
         }},
        {"record_sent",
         [&] {
             return Succeeds(db->record_sent(
                 session, store::testing::sent(me, other, "s1", "to other", json::Value(8))));
         }},
        {"receive unread",
         [&] {
             return Succeeds(db->receive(
                 session, store::testing::received(peer, me, "m4", "unread", json::Value(9)),
                 std::nullopt));
         }},
        {"mark_read", [&] { return Succeeds(db->mark_read(session, peer)); }},
        {"delete_conversation", [&] { return Succeeds(db->delete_conversation(session, other)); }},
        {"update_settings",
         [&] {
             return Succeeds(db->update_settings(
                 session, model::ReceptionSettings{true, false, model::NotificationContent::Generic}));
         }},
        {"configure_relays",
         [&] {
             return Succeeds(
                 db->configure_relays(session, {"relay.example:7000"}, model::RelayMode::Automatic));
         }},
        {"relay state edit",
         [&] {
             return Succeeds(db->edit_relay_state(
                 session, [](model::RelayState& state, const std::vector<std::string>&) {
                     // The edit has to alter a value the snapshot shows, or the text after it
                     // would equal the one before.
                     state.last_discovery = 1234;
                 }));
         }},
    };
    std::string before = snapshot();
    for (const Write& write : writes) {
        // A failed write ends the test, because the entries after it rely on the state it should
        // have left.
        ASSERT_TRUE(write.run()) << write.name;
        const std::string after = snapshot();
        EXPECT_NE(after, before) << write.name;
        EXPECT_EQ(after, fresh()) << write.name;
        // Moving the base forward compares each write with the state right before it. Against the
        // first text alone, a write that changed nothing would pass on the strength of an earlier
        // one.
        before = after;
    }
}

TEST_F(SnapshotTextTest, TheWritesThatLeaveTheRevisionLeaveTheAnswer) {
    // A pending notification row of the peer's message, for the writes below.
    ASSERT_TRUE(Succeeds(db->receive(
        session, store::testing::received(peer, me, "m2", "pending", json::Value(6)),
        std::nullopt)));
    // Both values are taken after the message above is stored, so its revision is already written
    // and counted. Taken earlier, the count would rise by one through no fault of the writes
    // below.
    const std::string before = snapshot();
    const std::uint64_t written = bridge->snapshots.written();
    auto pending = db->pending_notifications(session);
    ASSERT_TRUE(pending);
    ASSERT_FALSE(pending->empty());
    const std::string id = pending->front();

    struct Write {
        const char* name;
        std::function<bool()> run;
    };
    // The receipt is saved and then forgotten with the same three values, so the second call has a
    // row to remove. The last entry names key(9), which is neither the session's identity nor its
    // peer.
    const std::vector<Write> writes{
        {"notification_submitted",
         [&] { return Succeeds(db->notification_submitted(session, id)); }},
        {"save_notification_receipt",
         [&] { return Succeeds(db->save_notification_receipt(session, {id, "test-service", 7})); }},
        {"forget_notification_receipt",
         [&] { return Succeeds(db->forget_notification_receipt({id, "test-service", 7})); }},
        {"record_diagnostic",
         [&] {
             vesk_client_core::diagnostics::Diagnostic entry;
             entry.started_at = 1000;
             return Succeeds(db->record_diagnostic(session, entry, 2000));
         }},
        {"reception_started", [&] { return Succeeds(db->reception_started(session, 3000)); }},
        {"confirm_vault_removal", [&] { return Succeeds(db->confirm_vault_removal(key(9))); }},
    };
    // Three checks work together: the answer is the same, a direct read shows that the store holds
    // nothing different to show, and the unchanged count proves that the text was not written
    // again with equal bytes.
    for (const Write& write : writes) {
        ASSERT_TRUE(write.run()) << write.name;
        EXPECT_EQ(snapshot(), before) << write.name;
        EXPECT_EQ(fresh(), before) << write.name;
    }
    EXPECT_EQ(bridge->snapshots.written(), written);
}

// A new revision is written from the kept parts: each write below reads only
// the rows it stored, and the text stays byte for byte the one of a snapshot
// read whole, whatever order the new messages take in their peer's list.
TEST_F(SnapshotTextTest, TheTextWrittenFromKeptPartsEqualsAFreshOne) {
    // Peers without conversation or contact appear too, keys in byte order.
    const std::string other = key(4);
    // These two keys differ only in the case of their first letter. In byte order "B" (66) comes
    // before "b" (98), while an order that ignores case could not tell them apart.
    const std::string upper = vesk_client_core::test_support::concat({"B", key(3).substr(1)});
    const std::string lower = vesk_client_core::test_support::concat({"b", key(3).substr(1)});
    // One counter serves both helpers below, so no message id repeats and every stored message is
    // a new row, as the expected row counts assume.
    int n = 0;
    // A message stored as the legacy import does, with any timestamp.
    const auto raw = [&](const std::string& to, json::Value timestamp) {
        auto connection = db->connect();
        return connection &&
               Succeeds(store::messages::insert_message(
                   *connection,
                   store::testing::sent(me, to, vesk_client_core::test_support::numbered("r", n++), "raw",
                                        std::move(timestamp)),
                   "INSERT INTO messages(peer,id,sent,body) VALUES(?1,?2,1,?3)")) &&
               Succeeds(db->edit_relay_state(
                   session, [](model::RelayState&, const std::vector<std::string>&) {}));
    };
    // The recipient is read from session at each call, not taken from me, so the same helper still
    // works after the identity is replaced at the end of the test.
    const auto receive = [&](const std::string& from, int timestamp) {
        return Succeeds(db->receive(
            session,
            store::testing::received(from, session.identity, vesk_client_core::test_support::numbered("k", n++),
                                     "received",
                                     json::Value(timestamp)),
            std::nullopt));
    };
    const auto bump = [&] {
        return Succeeds(db->edit_relay_state(
            session, [](model::RelayState& state, const std::vector<std::string>&) {
                state.last_discovery = 1234;
            }));
    };
    struct Write {
        const char* name;
        std::function<bool()> run;
        std::uint64_t rows;  // the message rows it adds
    };
    // With the fixture's message at 5, the first entries give 5, 10, then 3, 5, 10, and later 4
    // falls between 3 and 5. A second 5 and the fraction 4.0 then test ties. The later entries add
    // and remove whole peers at the start, middle and end of the key order.
    const std::vector<Write> writes{
        {"newest", [&] { return receive(peer, 10); }, 1},
        {"older than the newest", [&] { return receive(peer, 3); }, 1},
        {"a string timestamp", [&] { return raw(peer, json::Value("x")); }, 1},
        {"between two", [&] { return receive(peer, 4); }, 1},
        {"equal to a kept one", [&] { return receive(peer, 5); }, 1},
        {"a fraction", [&] { return raw(peer, json::Value(4.0)); }, 1},
        {"null", [&] { return raw(peer, json::Value()); }, 1},
        {"oldest", [&] { return raw(peer, json::Value(0)); }, 1},
        {"relay state only", bump, 0},
        {"a new peer", [&] { return receive(other, 7); }, 1},
        {"peers before and after in byte order",
         [&] { return raw(upper, json::Value(1)) && raw(lower, json::Value(2)); }, 2},
        {"sent to a peer",
         [&] {
             return Succeeds(db->record_sent(
                 session, store::testing::sent(me, other, "s1", "to other", json::Value(2))));
         },
         1},
        {"mark_read", [&] { return Succeeds(db->mark_read(session, other)); }, 0},
        {"delete a conversation", [&] { return Succeeds(db->delete_conversation(session, other)); },
         0},
        {"the deleted peer again", [&] { return receive(other, 1); }, 1},
        {"delete the first peer in byte order",
         [&] { return Succeeds(db->delete_conversation(session, upper)); }, 0},
        {"delete and receive again",
         [&] { return Succeeds(db->delete_conversation(session, peer)) && receive(peer, 8); }, 1},
        {"every peer deleted",
         [&] {
             return Succeeds(db->delete_conversation(session, peer)) &&
                    Succeeds(db->delete_conversation(session, other)) &&
                    Succeeds(db->delete_conversation(session, lower));
         },
         0},
        {"a message after all were gone", [&] { return receive(lower, 3); }, 1},
    };
    std::string before = snapshot();
    for (const Write& write : writes) {
        // Only the increase counts, since the counter runs on over the whole test. After "older
        // than the newest" the peer has three messages, yet the counter may rise by just 1;
        // writing the list anew would raise it by 3.
        const std::uint64_t read = bridge->snapshots.messages_written();
        ASSERT_TRUE(write.run()) << write.name;
        const std::string after = snapshot();
        EXPECT_NE(after, before) << write.name;
        EXPECT_EQ(after, fresh()) << write.name;
        EXPECT_EQ(bridge->snapshots.messages_written() - read, write.rows) << write.name;
        before = after;
    }
    // A new identity starts from nothing, not from the old one's parts.
    ASSERT_TRUE(Succeeds(db->replace_identity(session, key(6))));
    // The store raises the generation when it replaces the identity, and the test's session has to
    // follow by hand for snapshot() and receive to be accepted.
    session = store::Session{key(6), session.generation + 1};
    // The sender is a peer the old identity also had, so any part kept under that peer's key would
    // show up as extra messages.
    ASSERT_TRUE(receive(peer, 20));
    EXPECT_EQ(snapshot(), fresh());
}

TEST_F(SnapshotTextTest, AnotherIdentityOrGenerationIsNeverAnsweredFromTheText) {
    const std::string before = snapshot();
    // The number is read before the identity changes, so that it is the one under which the bridge
    // keeps the text in before.
    const std::string revision = store::testing::RawDb(host.db_path()).meta("revision").value();
    // The same file under a new identity and generation, changed, with the
    // revision number put back to the one of the text kept: that text is the
    // old session's and is not answered.
    ASSERT_TRUE(Succeeds(db->replace_identity(session, key(6))));
    session = store::Session{key(6), session.generation + 1};
    // The new contact makes the right answer differ from the old text, which the last comparison
    // needs.
    ASSERT_TRUE(Succeeds(db->put_contact(session, {"c-new", key(7), key(8), "New", 3.0})));
    // Set last, because the writes above move the revision on. With the number restored, a bridge
    // that compared revisions alone would answer the old identity's text.
    store::testing::RawDb(host.db_path()).set_meta("revision", revision);
    const std::string after = snapshot();
    EXPECT_EQ(after, fresh());
    EXPECT_NE(after, before);
}

}  // namespace
}  // namespace client_lib::native

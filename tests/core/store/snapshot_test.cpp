/*
 * Runs the store's whole-read and update functions against a store file set up by the fixture and
 * checks what comes back or which error is given. Rows get in by three ways: through the store's
 * own receptions and settings calls, through a second connection with the messages functions, or
 * as raw SQL and meta writes that stand for states the store would not write itself. The raw
 * handle also reads stored text back, so a test can tell a refused call that changed nothing from
 * one that wrote half. The revision is checked beside the results, since a change to the data must
 * move it.
 */
#include "core/store/snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/store/database.hpp"
#include "core/store/messages.hpp"
#include "core/store/overview.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::store {
namespace {

using testing::dump;
using testing::Fails;
using testing::key;
using testing::RawDb;
using testing::Succeeds;
using testing::value_of;

using Rows = std::vector<std::vector<std::string>>;

class StoreSnapshot : public testing::StoreTest {
  protected:
    // Gives a test its own connection to the store's file, so it can write conversations and
    // messages directly, with times and peers of its choosing, without the notification and
    // conversation rows that a reception brings.
    Connection connection() {
        auto opened = db.connect();
        EXPECT_TRUE(Succeeds(opened));
        return std::move(opened).value();
    }
};

// The set-up itself does not count as a change: the revision starts at 0. The full text at the end
// also fixes the order of the members, and that messages are written as an object by peer while
// contacts and conversations are arrays.
TEST_F(StoreSnapshot, ASetUpStoreWithoutRowsGivesItsSettingsAndRevision) {
    const testing::Setup setup;
    const model::Snapshot snapshot = value_of(db.snapshot(session));
    EXPECT_TRUE(snapshot.contacts.empty());
    EXPECT_TRUE(snapshot.conversations.empty());
    EXPECT_TRUE(snapshot.messages.empty());
    EXPECT_EQ(snapshot.origins, setup.origins);
    EXPECT_EQ(snapshot.relay_mode, setup.relay_mode);
    EXPECT_EQ(json::to_text(snapshot.relay_state).value(),
              json::to_text(setup.relay_state).value());
    EXPECT_EQ(json::to_text(snapshot.settings).value(), json::to_text(setup.settings).value());
    EXPECT_EQ(snapshot.revision, 0u);
    EXPECT_EQ(json::to_text(snapshot).value(),
              R"({"contacts":[],"conversations":[],"messages":{},"origins":["relay.example:7000"],)"
              R"("relayMode":"configured","relayState":{"contacts":[],"lastDiscovery":null,)"
              R"("lastSource":null},"settings":{"backgroundEnabled":true,"notificationsEnabled":)"
              R"(true,"notificationContent":"preview"},"revision":0})");
}

// Valid times here are non-negative integers, with 5.0 counting as 5. The result is 9, then 5 and
// 5.0 as a tie in the order they were written, then 0. After them come null, "x", -1 and 12.5,
// which are not ordered among themselves but stay as written.
TEST_F(StoreSnapshot, ConversationsComeNewestFirstWithInvalidTimesLast) {
    Connection c = connection();
    const std::vector<json::Value> times{json::Value(5),    json::Value(),    json::Value(9),
                                         json::Value(5.0),  json::Value("x"), json::Value(-1),
                                         json::Value(12.5), json::Value(0)};
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The index goes in as the last message, which lets the order be read back below without
        // comparing times.
        ASSERT_TRUE(Succeeds(messages::put_conversation(
            c,
            model::Conversation{key(static_cast<int>(10 + i)), std::to_string(i), times[i], 0})));
    }
    std::vector<std::string> order;
    for (const model::Conversation& conversation : value_of(db.snapshot(session)).conversations) {
        order.push_back(conversation.last_message);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"2", "0", "3", "7", "1", "4", "5", "6"}));
}

TEST_F(StoreSnapshot, EachPeersMessagesComeOldestFirstWithInvalidTimesLast) {
    Connection c = connection();
    const std::string peer = key(2);
    // Peers without conversation or contact appear too; keys in byte order.
    const std::string upper = test_support::concat({"B", key(3).substr(1)});
    const std::string lower = test_support::concat({"b", key(3).substr(1)});
    const std::vector<std::pair<std::string, json::Value>> rows{
        {peer, json::Value(3)}, {peer, json::Value("x")}, {lower, json::Value(1)},
        {peer, json::Value(1)}, {upper, json::Value(1)},  {peer, json::Value(3.0)},
        {peer, json::Value()},  {peer, json::Value(2)},
    };
    int n = 0;
    for (const auto& [to, timestamp] : rows) {
        // The statement is handed in by the caller and binds the peer, the id and the body.
        // Nothing here writes a conversation, which is why the conversations are still empty at
        // the end although three peers have messages.
        ASSERT_TRUE(Succeeds(messages::insert_message(
            c, testing::sent(me, to, test_support::numbered("m", n++), "", timestamp),
            "INSERT INTO messages(peer,id,sent,body) VALUES(?1,?2,1,?3)")));
    }
    const model::Snapshot snapshot = value_of(db.snapshot(session));
    std::vector<std::string> keys;
    for (const auto& [key, list] : snapshot.messages) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{upper, peer, lower}));
    std::vector<std::string> order;
    for (const model::Message& message : snapshot.messages.at(peer)) {
        order.push_back(message.id);
    }
    // The times of this peer are m3=1, m7=2, m0=3 and m5=3.0, a tie kept as stored. Then follow m1
    // with "x" and m6 with null, again as stored.
    EXPECT_EQ(order, (std::vector<std::string>{"m3", "m7", "m0", "m5", "m1", "m6"}));
    EXPECT_TRUE(snapshot.conversations.empty());
}

// The reception leaves a row in messages and in conversations, which is altered in place; contacts
// gets a row of its own that is valid JSON but lacks members. One table is spoilt at a time and
// restored before the next, so each failure belongs to the table named in the message.
TEST_F(StoreSnapshot, OneBodyThatDoesNotParseFailsTheWholeSnapshot) {
    ASSERT_TRUE(Succeeds(db.receive(
        session, testing::received(key(2), me, "m1", "hi", json::Value(1)), std::nullopt)));
    for (const char* table : {"contacts", "conversations", "messages"}) {
        RawDb raw(path);
        const std::string t = table;
        if (t == "contacts") {
            raw.exec("INSERT INTO contacts VALUES('x','{\"id\":\"x\"}')");
        } else {
            // A TEMP table belongs to its connection, so the saved bodies last just as long as
            // this handle; the restore below must run on the same one.
            raw.exec("CREATE TEMP TABLE saved AS SELECT rowid AS r,body FROM " + t + "; UPDATE " +
                     t + " SET body='[1]'");
        }
        EXPECT_TRUE(Fails(db.snapshot(session), Error::InvalidEncoding)) << table;
        if (t == "contacts") {
            raw.exec("DELETE FROM contacts WHERE identity='x'");
        } else {
            raw.exec("UPDATE " + t + " SET body=(SELECT body FROM saved WHERE r=" + t +
                     ".rowid); DROP TABLE saved");
        }
    }
    EXPECT_TRUE(Succeeds(db.snapshot(session)));
}

TEST_F(StoreSnapshot, BeforeTheSetUpKeysExistTheSnapshotFails) {
    for (const char* missing : {"origins", "relayMode", "relayState", "settings", "revision"}) {
        RawDb raw(path);
        // The raw text is kept and put back after the check. Without that, the later keys would
        // fail because of the earlier ones and prove nothing.
        const std::string kept = raw.meta(missing).value_or("");
        raw.erase_meta(missing);
        EXPECT_TRUE(Fails(db.snapshot(session), Error::StorageFailed)) << missing;
        raw.set_meta(missing, kept);
    }
}

TEST_F(StoreSnapshot, TheBadgeCountsUnreadMessagesWhenNotificationsAreWanted) {
    RawDb raw(path);
    Connection c = connection();
    ASSERT_TRUE(Succeeds(messages::put_conversation(c, {key(2), "a", json::Value(1), 2})));
    ASSERT_TRUE(Succeeds(messages::put_conversation(c, {key(3), "b", json::Value(2), 3})));
    EXPECT_EQ(value_of(db.notification_badge()), 5u);
    EXPECT_EQ(value_of(overview::unread_count(c)), 5u);

    const std::string enabled = raw.meta("settings").value_or("");
    raw.set_meta("settings", json::to_text(model::ReceptionSettings{
                                               true, false, model::NotificationContent::Generic})
                                 .value());
    // The unread counts still add up to 5, but with the second setting false the badge shows none
    // of them.
    EXPECT_EQ(value_of(db.notification_badge()), 0u);
    raw.set_meta("settings", enabled);

    // The settings were put back first, so a badge of 0 from here on cannot come from
    // notifications being off. A readiness flag that is false fails just as a missing one does,
    // but once the identity is gone the badge is 0, even with the flag still missing: the identity
    // decides first.
    raw.set_meta("receptionReady", "false");
    EXPECT_TRUE(Fails(db.notification_badge(), Error::StorageFailed));
    raw.erase_meta("receptionReady");
    EXPECT_TRUE(Fails(db.notification_badge(), Error::StorageFailed));
    raw.erase_meta("identity");
    EXPECT_EQ(value_of(db.notification_badge()), 0u);
}

TEST_F(StoreSnapshot, UnreadValuesThatCannotBeSummedAreStorageFailed) {
    RawDb raw(path);
    Connection c = connection();
    ASSERT_TRUE(Succeeds(messages::put_conversation(c, {key(2), "a", json::Value(1), 1})));
    // In turn: no unread member, a whole number written as a double, a negative, a string, 2^64-1,
    // which with the 1 already stored would pass 64 bits, and a body that is not JSON. One such
    // row fails the whole badge instead of being skipped.
    const std::vector<std::string> bodies{
        R"({"peerPublicKey":"p","lastMessage":"","lastMessageAt":null})",
        R"({"unread":2.0})",
        R"({"unread":-1})",
        R"({"unread":"2"})",
        R"({"unread":18446744073709551615})",
        "not json",
    };
    for (const std::string& body : bodies) {
        raw.exec("INSERT INTO conversations VALUES('" + key(9) + "','" + body + "')");
        EXPECT_TRUE(Fails(db.notification_badge(), Error::StorageFailed)) << body;
        raw.exec("DELETE FROM conversations WHERE peer='" + key(9) + "'");
    }
    EXPECT_EQ(value_of(db.notification_badge()), 1u);
}

TEST_F(StoreSnapshot, TurningNotificationsOffSuppressesOnlyPendingRows) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Succeeds(db.receive(
            session,
            testing::received(key(2), me, test_support::numbered("m", i), "hi", json::Value(i)),
            std::nullopt)));
    }
    const std::string submitted = value_of(db.pending_notifications(session)).front();
    ASSERT_TRUE(value_of(db.notification_submitted(session, submitted)));
    RawDb raw(path);
    const Rows before = raw.rows("SELECT state FROM notifications ORDER BY rowid");

    // Notifications stay on while the other two settings change, so no row may move. The revision
    // of 4 fits three receptions and this update at one step each, with nothing for the
    // submission.
    const model::ReceptionSettings on{false, true, model::NotificationContent::Contact};
    ASSERT_TRUE(Succeeds(db.update_settings(session, on)));
    EXPECT_EQ(raw.rows("SELECT state FROM notifications ORDER BY rowid"), before);
    EXPECT_EQ(raw.meta("settings"), json::to_text(on).value());
    EXPECT_EQ(raw.meta("revision"), "4");

    const model::ReceptionSettings off{true, false, model::NotificationContent::Preview};
    ASSERT_TRUE(Succeeds(db.update_settings(session, off)));
    // The submitted row keeps its state. This differs from a message received on screen, which
    // suppresses the peer's submitted rows as well.
    EXPECT_EQ(raw.rows("SELECT state FROM notifications ORDER BY rowid"),
              (Rows{{"submitted"}, {"suppressed"}, {"suppressed"}}));
    EXPECT_EQ(raw.meta("revision"), "5");
    EXPECT_EQ(json::to_text(value_of(db.read_value<model::ReceptionSettings>(session, "settings")))
                  .value(),
              json::to_text(off).value());
}

TEST_F(StoreSnapshot, RelayAddressesAreStoredAsGivenOrNotAtAll) {
    RawDb raw(path);
    const std::string before = dump(path);
    // One bad address among good ones refuses the whole list, and the dump shows that neither the
    // addresses, the mode nor the revision was written.
    EXPECT_TRUE(Fails(db.configure_relays(session, {"a.example:1", "no-port", "b.example:2"},
                                          model::RelayMode::Automatic),
                      Error::InvalidRelayAddress));
    EXPECT_TRUE(Fails(db.configure_relays(session, {"a.example:0"}, model::RelayMode::Automatic),
                      Error::InvalidRelayAddress));
    EXPECT_EQ(dump(path), before);

    const std::string relay_state = raw.meta("relayState").value_or("");
    ASSERT_TRUE(Succeeds(db.configure_relays(session, {"Relay.Example:0070", "10.0.0.1:9"},
                                             model::RelayMode::Automatic)));
    // Letter case and the leading zeros of the port are kept, so what is shown to the user is what
    // was entered. The relay state is left alone by a change of addresses.
    EXPECT_EQ(raw.meta("origins"), R"(["Relay.Example:0070","10.0.0.1:9"])");
    EXPECT_EQ(raw.meta("relayMode"), "\"automatic\"");
    EXPECT_EQ(raw.meta("relayState"), relay_state);
    EXPECT_EQ(raw.meta("revision"), "1");

    ASSERT_TRUE(Succeeds(db.configure_relays(session, {}, model::RelayMode::Configured)));
    EXPECT_EQ(raw.meta("origins"), "[]");
    EXPECT_EQ(value_of(db.snapshot(session)).relay_mode, model::RelayMode::Configured);
    EXPECT_EQ(raw.meta("revision"), "2");
}

// The update a reader with kept messages asks for: the rest of the snapshot as
// a whole read gives it, the rows past the given sequence, and the kept peers
// whose rows are gone.
TEST_F(StoreSnapshot, AnUpdateGivesTheRowsStoredSinceAndThePeersWhoseRowsAreGone) {
    const std::string a = key(2);
    const std::string b = key(3);
    for (const auto& [from, id] : {std::pair{a, "a1"}, {b, "b1"}, {a, "a2"}}) {
        ASSERT_TRUE(Succeeds(db.receive(
            session, testing::received(from, me, id, "", json::Value(1)), std::nullopt)));
    }
    const SnapshotUpdate all = value_of(db.snapshot_update(session, 0, {}));
    model::Snapshot whole = value_of(db.snapshot(session));
    // The update carries its messages as added rows, not in the rest, so the whole snapshot must
    // lose its own before the two can be compared.
    whole.messages.clear();
    EXPECT_EQ(json::to_text(all.rest).value(), json::to_text(whole).value());
    ASSERT_EQ(all.added.size(), 3u);
    EXPECT_EQ(all.added[0].peer, a);
    EXPECT_EQ(all.added[1].message.id, "b1");
    EXPECT_LT(all.added[0].sequence, all.added[1].sequence);
    EXPECT_LT(all.added[1].sequence, all.added[2].sequence);
    EXPECT_TRUE(all.removed.empty());

    ASSERT_TRUE(Succeeds(db.delete_conversation(session, a)));
    ASSERT_TRUE(Succeeds(
        db.receive(session, testing::received(a, me, "a3", "", json::Value(2)), std::nullopt)));
    // Peer a has a row again, a3, but the kept one, a1, is gone, so a is reported as removed and
    // a3 as added. A reader must therefore drop the removed peers before it adds the new rows.
    const std::vector<KeptPeer> kept{{a, all.added[0].sequence},
                                     {b, all.added[1].sequence},
                                     // the row of that sequence is b's, not this peer's
                                     {key(4), all.added[1].sequence}};
    // The sequence given is that of a2, which was the last row and is now deleted. Had a3 been
    // given the freed number again, it would not lie past it and would be missed, so sequences
    // must not be reused.
    const SnapshotUpdate since = value_of(db.snapshot_update(session, all.added[2].sequence, kept));
    ASSERT_EQ(since.added.size(), 1u);
    EXPECT_EQ(since.added[0].message.id, "a3");
    EXPECT_EQ(since.removed, (std::vector<std::string>{a, key(4)}));
    EXPECT_EQ(since.rest.revision, value_of(db.revision(session)));

    EXPECT_TRUE(Fails(db.snapshot_update(Session{me, session.generation + 1}, 0, {}),
                      Error::IdentityChanged));
}

TEST_F(StoreSnapshot, ReceptionReadinessIsTheStoredFlag) {
    // Here a stored false is an ordinary answer, while the badge treats the same value as a
    // storage failure.
    EXPECT_TRUE(value_of(db.reception_ready(session)));
    RawDb(path).set_meta("receptionReady", "false");
    EXPECT_FALSE(value_of(db.reception_ready(session)));
}

}  // namespace
}  // namespace vesk_client_core::store

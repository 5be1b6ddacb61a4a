/*
 * Runs the store's message, conversation, contact and notification operations against a real
 * database file and checks the rows they leave. Writes go through the database object with the
 * fixture's session, while results are read back through raw SQL, a direct conversation read or a
 * snapshot. A dump taken before a call and compared afterwards shows that a refused or repeated
 * operation wrote nothing. The stored revision is the other measure: a new message or a contact
 * edit raises it by one, while a repeated message or a read mark without effect leaves it alone.
 * Some tests edit rows directly to reach states that the operations refuse to create.
 */
#include "core/store/messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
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

// The identity under test is the local side and the two fixed keys are remote peers. The store
// starts at revision 0, so a test can compare the revision with the number of changes it made.
class StoreMessages : public testing::StoreTest {
  protected:
    // An empty sender means the usual peer. The timestamp is passed as a JSON value, not a number,
    // because the integer 5 and the floating-point 5.0 must stay distinct all the way to the
    // stored text.
    model::Message from_peer(std::string id, json::Value timestamp, std::string content = "hi",
                             const std::string& sender = "") const {
        return testing::received(sender.empty() ? peer : sender, me, std::move(id),
                                 std::move(content), std::move(timestamp));
    }
    model::Message to_peer(std::string id, json::Value timestamp,
                           std::string content = "yo") const {
        return testing::sent(me, peer, std::move(id), std::move(content), std::move(timestamp));
    }
    // Reads the summary on a connection of its own, outside any operation under test. A peer
    // without a stored summary gives a default-constructed one, so a check that the row is absent
    // has to query the table instead.
    model::Conversation conversation(const std::string& of) {
        auto connection = db.connect();
        EXPECT_TRUE(Succeeds(connection));
        return value_of(messages::conversation(*connection, of)).value_or(model::Conversation{});
    }
    // Row order is insertion order, so expected lists follow the order in which messages were
    // received. A state change updates a row in place and does not move it.
    Rows notification_states() {
        return RawDb(path).rows("SELECT peer,message_id,state FROM notifications ORDER BY rowid");
    }
    std::uint64_t revision() { return value_of(db.revision(session)); }

    const std::string peer = key(2);
    const std::string other = key(3);
};

TEST_F(StoreMessages, ASecondCopyOfAReceivedMessageIsADuplicate) {
    const model::Message message = from_peer("m1", 5);
    // The fallback is the opposite of the expected answer, so an error fails the check just as a
    // wrong result does. True means newly stored and false means already there.
    EXPECT_EQ(db.receive(session, message, std::nullopt).value_or(false), true);
    const std::string after_first = dump(path);
    EXPECT_EQ(db.receive(session, message, std::nullopt).value_or(true), false);
    // Equal dumps mean that the repeat added no row, raised neither the unread count nor the
    // revision, and left the notification alone.
    EXPECT_EQ(dump(path), after_first);

    RawDb raw(path);
    EXPECT_EQ(raw.rows("SELECT peer,id,sent,body FROM messages"),
              (Rows{{peer, "m1", "0", json::to_text(message).value()}}));
    EXPECT_EQ(conversation(peer).unread, 1u);
    EXPECT_EQ(notification_states(), (Rows{{peer, "m1", "pending"}}));
    EXPECT_EQ(revision(), 1u);
}

TEST_F(StoreMessages, ACopyThatDiffersIsAConflictAndChangesNothing) {
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 5), std::nullopt)));
    ASSERT_TRUE(Succeeds(db.record_sent(session, to_peer("s1", json::Value(5.0)))));
    const std::string before = dump(path);
    // Each copy differs from the stored message in one respect: the text, the number kind (5
    // against 5.0), or the time itself. The second shows that equal numeric values are not enough
    // for a duplicate.
    for (const model::Message& copy : {from_peer("m1", 5, "other text"),
                                       from_peer("m1", json::Value(5.0)), from_peer("m1", 6)}) {
        EXPECT_TRUE(Fails(db.receive(session, copy, std::nullopt), Error::MessageConflict));
    }
    for (const model::Message& copy : {to_peer("s1", 5), to_peer("s1", json::Value(5.0), "x")}) {
        EXPECT_TRUE(Fails(db.record_sent(session, copy), Error::MessageConflict));
    }
    EXPECT_EQ(dump(path), before);
    // The two directions are separate rows: the same id can be sent and received.
    EXPECT_TRUE(value_of(db.record_sent(session, to_peer("m1", 7))));
    // The literals 5.00 and 5.0 are the same double, so this is an exact copy of s1 and is
    // reported as a duplicate, not a conflict.
    EXPECT_FALSE(value_of(db.record_sent(session, to_peer("s1", json::Value(5.00)))));
}

// A timestamp must be a number with an integral value from 0 to 8640000000000000 inclusive. The
// number kind does not matter, so 1e3 and -0.0 pass while 1.5 and the string "5" fail.
TEST_F(StoreMessages, OnlyValidTimestampsAreStored) {
    struct Case {
        json::Value timestamp;
        bool valid;
    };
    // The upper limit is tried in both number kinds. 8.640000000000001e15 is below 2^53, so the
    // double holds exactly one more than the limit and is not rounded back onto it.
    const std::vector<Case> cases{
        {json::Value(1.5), false},
        {json::Value(-1), false},
        {json::Value(-0.5), false},
        {json::Value("5"), false},
        {json::Value(), false},
        {json::Value(json::Array{}), false},
        {json::Value(std::uint64_t{8640000000000001}), false},
        {json::Value(8.640000000000001e15), false},
        {json::Value(std::numeric_limits<std::uint64_t>::max()), false},
        {json::Value(0), true},
        {json::Value(-0.0), true},
        {json::Value(1e3), true},
        {json::Value(std::uint64_t{8640000000000000}), true},
        {json::Value(8.64e15), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case gets a fresh id, since a reused one would meet the row of an earlier valid
        // case and fail as a conflict. Sharing the id between the two directions is fine because
        // they are separate rows.
        const std::string id = test_support::numbered("m", ++n);
        const std::string text = json::write(c.timestamp).value();
        const auto got = db.receive(session, from_peer(id, c.timestamp), std::nullopt);
        const auto put = db.record_sent(session, to_peer(id, c.timestamp));
        if (c.valid) {
            EXPECT_TRUE(Succeeds(got)) << text;
            EXPECT_TRUE(Succeeds(put)) << text;
        } else {
            EXPECT_TRUE(Fails(got, Error::InvalidEnvelope)) << text;
            EXPECT_TRUE(Fails(put, Error::InvalidEnvelope)) << text;
        }
    }
}

TEST_F(StoreMessages, MessagesOutsideTheOwnIdentityAreRefusedBeforeTheFileIsTouched) {
    const std::string before = dump(path);
    model::Message sent_flag = from_peer("a", 1);
    // The direction flag has to agree with the operation: receiving refuses a message marked as
    // sent, even when its sender and recipient are right.
    sent_flag.sent = true;
    EXPECT_TRUE(Fails(db.receive(session, sent_flag, std::nullopt), Error::InvalidEnvelope));
    // The flag is right here, but the recipient is another key than the session's identity.
    EXPECT_TRUE(
        Fails(db.receive(session, testing::received(peer, other, "b", "x", 1), std::nullopt),
              Error::InvalidEnvelope));

    model::Message received_flag = to_peer("c", 1);
    received_flag.sent = false;
    EXPECT_TRUE(Fails(db.record_sent(session, received_flag), Error::InvalidEnvelope));
    // The mirror case for sending: the sender must be the session's identity.
    EXPECT_TRUE(Fails(db.record_sent(session, testing::sent(other, peer, "d", "x", 1)),
                      Error::InvalidEnvelope));
    // A recipient that is no 32-byte key.
    for (const std::string& to : {std::string("short"), peer + "A", std::string()}) {
        EXPECT_TRUE(Fails(db.record_sent(session, testing::sent(me, to, "e", "x", 1)),
                          Error::InvalidEncoding))
            << to;
    }
    // The envelope tests come first.
    EXPECT_TRUE(Fails(db.record_sent(session, testing::sent(me, "short", "f", "x", -1)),
                      Error::InvalidEnvelope));
    EXPECT_EQ(dump(path), before);
}

TEST_F(StoreMessages, TheNotificationIdHashesGenerationIdentityMessageAndSender) {
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 5), std::nullopt)));
    // The hash covers a JSON array, so the order and the kinds of its members are part of the id:
    // label, generation as a number, own key, message id, sender key. Changing any of them changes
    // the ids of notifications already stored.
    const std::string expected = crypto::request_hash(
        json::Value(json::Array{"vesk-local-notification-v2", session.generation, me, "m1", peer}));
    // A 32-byte hash written six bits to a character without padding takes 43 characters.
    EXPECT_EQ(expected.size(), 43u);
    EXPECT_EQ(value_of(db.pending_notifications(session)), std::vector<std::string>{expected});
    EXPECT_EQ(messages::notification_id(session, from_peer("m1", 5)), expected);
    // With every other input equal, the next generation alone gives a different id.
    EXPECT_NE(messages::notification_id(Session{me, session.generation + 1}, from_peer("m1", 5)),
              expected);
}

TEST_F(StoreMessages, AMessageFromTheVisiblePeerSuppressesItsNotifications) {
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 1), std::nullopt)));
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m2", 2), std::nullopt)));
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("o1", 3, "hi", other), std::nullopt)));
    const std::string first = value_of(db.pending_notifications(session)).front();
    // One row is recorded as submitted first, so that the later suppression is checked on a row
    // that is no longer pending as well as on pending ones.
    ASSERT_TRUE(value_of(db.notification_submitted(session, first)));
    ASSERT_EQ(conversation(peer).unread, 2u);

    // Another peer on screen changes nothing for this one.
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m3", 4), std::string_view(other))));
    EXPECT_EQ(conversation(peer).unread, 3u);

    // Receiving from the visible peer acts on the whole conversation, not just on m4: unread drops
    // from 3 to 0, and the older rows m1 to m3 are suppressed too. The other peer's count and
    // pending row stay.
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m4", 5), std::string_view(peer))));
    EXPECT_EQ(conversation(peer).unread, 0u);
    EXPECT_EQ(conversation(other).unread, 1u);
    EXPECT_EQ(notification_states(), (Rows{{peer, "m1", "suppressed"},
                                           {peer, "m2", "suppressed"},
                                           {other, "o1", "pending"},
                                           {peer, "m3", "suppressed"},
                                           {peer, "m4", "suppressed"}}));
}

TEST_F(StoreMessages, WithNotificationsOffNewRowsAreSuppressed) {
    // The settings are written straight into the meta table before the message arrives, because
    // receiving reads them from there to pick the state of the new row.
    RawDb(path).set_meta(
        "settings",
        json::to_text(model::ReceptionSettings{true, false, model::NotificationContent::Preview})
            .value());
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 1), std::nullopt)));
    EXPECT_EQ(notification_states(), (Rows{{peer, "m1", "suppressed"}}));
    // Switching notifications off affects the notification row alone; the message still counts as
    // unread.
    EXPECT_EQ(conversation(peer).unread, 1u);
}

TEST_F(StoreMessages, TheConversationKeepsTheNewestMessageAndCountsUnread) {
    struct Step {
        model::Message message;
        const char* last;
        json::Value last_at;
        std::uint64_t unread;
    };
    // The summary moves when the new time is equal to or later than the stored one. At 20, the
    // messages for 15 and 19 leave "newer" in place, while 20.0 replaces both text and time and
    // brings its own number kind. Unread rises with received messages, older ones included, and
    // sent ones leave it as it is.
    const std::vector<Step> steps{
        {to_peer("s1", 10, "first"), "first", json::Value(10), 0},
        {from_peer("m1", 20, "newer"), "newer", json::Value(20), 1},
        {from_peer("m2", 15, "older"), "newer", json::Value(20), 2},
        {to_peer("s2", 19, "older sent"), "newer", json::Value(20), 2},
        {from_peer("m3", json::Value(20.0), "same time"), "same time", json::Value(20.0), 3},
        {to_peer("s3", 25, "sent last"), "sent last", json::Value(25), 3},
    };
    for (const Step& step : steps) {
        const std::uint64_t before = revision();
        ASSERT_TRUE(Succeeds(step.message.sent ? db.record_sent(session, step.message)
                                               : db.receive(session, step.message, std::nullopt)));
        const model::Conversation c = conversation(peer);
        EXPECT_EQ(c.peer_public_key, peer);
        EXPECT_EQ(c.last_message, step.last) << step.message.id;
        EXPECT_EQ(c.last_message_at, step.last_at) << step.message.id;
        EXPECT_EQ(c.unread, step.unread) << step.message.id;
        EXPECT_EQ(revision(), before + 1);
    }
    // Sent messages make no notification rows.
    EXPECT_EQ(RawDb(path).count("notifications"), 3);
}

TEST_F(StoreMessages, AStoredSummaryWithoutAValidTimeTakesAnyMessage) {
    auto connection = db.connect();
    ASSERT_TRUE(Succeeds(connection));
    // Written directly because no message could leave a time like this. A time that is not a valid
    // number loses to any message, even one at 0, the lowest valid time. The unread count is still
    // used: 4 becomes 5.
    ASSERT_TRUE(Succeeds(messages::put_conversation(
        *connection, model::Conversation{peer, "imported", json::Value("yesterday"), 4})));
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 0, "now"), std::nullopt)));
    const model::Conversation c = conversation(peer);
    EXPECT_EQ(c.last_message, "now");
    EXPECT_EQ(c.last_message_at, json::Value(0));
    EXPECT_EQ(c.unread, 5u);
}

TEST_F(StoreMessages, AFailureAfterTheInsertLeavesNoPartOfTheMessage) {
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 1), std::nullopt)));
    // No room to count one more unread message.
    auto connection = db.connect();
    ASSERT_TRUE(Succeeds(connection));
    // With the counter at the largest 64-bit value, one more message must fail instead of wrapping
    // to 0. The failure comes after the message row is inserted, so the unchanged dump below
    // proves the rollback.
    ASSERT_TRUE(Succeeds(messages::put_conversation(
        *connection, model::Conversation{peer, "hi", json::Value(1),
                                         std::numeric_limits<std::uint64_t>::max()})));
    std::string before = dump(path);
    EXPECT_TRUE(Fails(db.receive(session, from_peer("m2", 2), std::nullopt), Error::StorageFailed));
    EXPECT_EQ(dump(path), before);
    // "settings" is read after the message and conversation are written.
    RawDb(path).erase_meta("settings");
    before = dump(path);
    // Sent by the other peer because the first peer's counter is still full and would fail before
    // the missing settings were reached.
    EXPECT_TRUE(Fails(db.receive(session, from_peer("o1", 2, "x", other), std::nullopt),
                      Error::StorageFailed));
    EXPECT_EQ(dump(path), before);
    // A stored body that does not parse.
    RawDb(path).exec("UPDATE messages SET body='{' WHERE id='m1'");
    // Receiving a known id parses the stored body to compare it, so a broken body gives an
    // encoding error and not a conflict. The settings are still missing here, which shows that the
    // comparison comes before they are read.
    EXPECT_TRUE(
        Fails(db.receive(session, from_peer("m1", 1), std::nullopt), Error::InvalidEncoding));
}

TEST_F(StoreMessages, MarkReadRaisesTheRevisionOnlyWhenSomethingChanged) {
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 1), std::nullopt)));
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("o1", 1, "x", other), std::nullopt)));
    const std::uint64_t start = revision();

    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    EXPECT_EQ(conversation(peer).unread, 0u);
    EXPECT_EQ(notification_states(), (Rows{{peer, "m1", "suppressed"}, {other, "o1", "pending"}}));
    EXPECT_EQ(revision(), start + 1);

    // Nothing left to change: committed without a new revision.
    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    // A peer without any conversation is accepted as well and counts as nothing to change.
    ASSERT_TRUE(Succeeds(db.mark_read(session, key(40))));
    EXPECT_EQ(revision(), start + 1);

    // A submitted notification alone is a change.
    const std::string id = value_of(db.pending_notifications(session)).front();
    ASSERT_TRUE(value_of(db.notification_submitted(session, id)));
    ASSERT_TRUE(Succeeds(db.mark_read(session, other)));
    EXPECT_EQ(conversation(other).unread, 0u);
    ASSERT_TRUE(Succeeds(db.mark_read(session, other)));
    EXPECT_EQ(notification_states(),
              (Rows{{peer, "m1", "suppressed"}, {other, "o1", "suppressed"}}));
    // Five read marks were made and two of them changed something, one for each peer. Recording
    // the submission did not raise the revision either.
    EXPECT_EQ(revision(), start + 2);
}

TEST_F(StoreMessages, DeletingAConversationKeepsTheContactAndTheNotificationRows) {
    add_contact(peer, "Alice");
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 1), std::nullopt)));
    ASSERT_TRUE(Succeeds(db.record_sent(session, to_peer("s1", 2))));
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("o1", 1, "x", other), std::nullopt)));
    const std::uint64_t start = revision();

    // The peer's messages and summary are deleted, but its notification row stays and turns
    // suppressed. All of this counts as one revision.
    ASSERT_TRUE(Succeeds(db.delete_conversation(session, peer)));
    RawDb raw(path);
    EXPECT_EQ(raw.rows("SELECT peer FROM messages"), (Rows{{other}}));
    EXPECT_EQ(raw.rows("SELECT peer FROM conversations"), (Rows{{other}}));
    EXPECT_EQ(notification_states(), (Rows{{peer, "m1", "suppressed"}, {other, "o1", "pending"}}));
    EXPECT_TRUE(value_of(db.contact(session, peer)).has_value());
    EXPECT_EQ(revision(), start + 1);

    // A peer without anything stored: still a change.
    ASSERT_TRUE(Succeeds(db.delete_conversation(session, key(41))));
    EXPECT_EQ(revision(), start + 2);
    // Message sequence numbers are not handed out again.
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m2", 3), std::nullopt)));
    // The rows m1, s1 and o1 took 1 to 3, so m2 gets 4 although 1 and 2 are free again.
    EXPECT_EQ(raw.scalar("SELECT sequence FROM messages WHERE id='m2'"), "4");
}

TEST_F(StoreMessages, ContactsAreCheckedAndKeepTheirPlace) {
    const model::Contact alice{"a", peer, key(20), "Alice", 5.0};
    const model::Contact bob{"b", other, key(21), std::nullopt, -0.0};
    ASSERT_TRUE(Succeeds(db.put_contact(session, alice)));
    ASSERT_TRUE(Succeeds(db.put_contact(session, bob)));
    model::Contact renamed = alice;
    renamed.name = "";
    // Contacts are matched by identity key, so this replaces the first one. An empty name is kept
    // as an empty string and is not the same as having no name.
    ASSERT_TRUE(Succeeds(db.put_contact(session, renamed)));
    EXPECT_EQ(revision(), 3u);

    const auto contacts = value_of(db.snapshot(session)).contacts;
    ASSERT_EQ(contacts.size(), 2u);
    // The replaced contact is still first. Deleting and inserting its row again would give it a
    // new rowid and move it behind the second contact.
    EXPECT_EQ(contacts[0].id, "a");
    EXPECT_EQ(contacts[0].name, std::optional<std::string>(""));
    EXPECT_EQ(contacts[1].id, "b");
    // A contact without a name is stored with no name member at all, and the time -0.0 keeps both
    // its sign and its fraction.
    EXPECT_EQ(RawDb(path).scalar("SELECT body FROM contacts WHERE identity='" + other + "'"),
              R"({"id":"b","identityPublicKey":")" + other + R"(","encryptionPublicKey":")" +
                  key(21) + R"(","addedAt":-0.0})");
    EXPECT_EQ(value_of(db.contact(session, other)).value_or(model::Contact{}).id, "b");
    EXPECT_FALSE(value_of(db.contact(session, key(42))).has_value());

    const std::string before = dump(path);
    // Each copy is valid except for one field, so every refusal can be traced to that field.
    std::vector<model::Contact> refused(6, alice);
    refused[0].added_at = -1;
    refused[1].added_at = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a check that merely rejects values below zero would
    // let it through.
    refused[2].added_at = std::nan("");
    refused[3].id = "";
    refused[4].identity_public_key = crypto::encode(std::vector<std::uint8_t>(31, 1));
    refused[5].encryption_public_key = key(20) + "=";
    for (const model::Contact& contact : refused) {
        EXPECT_TRUE(Fails(db.put_contact(session, contact), Error::InvalidEncoding));
    }
    EXPECT_EQ(dump(path), before);
}

TEST_F(StoreMessages, RemovingAContactKeepsItsConversationAndMessages) {
    add_contact(peer, "Alice");
    ASSERT_TRUE(Succeeds(db.receive(session, from_peer("m1", 1), std::nullopt)));
    const std::uint64_t start = revision();
    ASSERT_TRUE(Succeeds(db.remove_contact(session, peer)));
    // The second removal finds no contact, yet it succeeds and raises the revision again, unlike a
    // read mark that changes nothing.
    ASSERT_TRUE(Succeeds(db.remove_contact(session, peer)));
    EXPECT_EQ(revision(), start + 2);
    const model::Snapshot snapshot = value_of(db.snapshot(session));
    EXPECT_TRUE(snapshot.contacts.empty());
    // The conversation does not depend on the contact: its summary and its message list stay
    // readable under the peer's key.
    EXPECT_EQ(snapshot.conversations.size(), 1u);
    EXPECT_EQ(snapshot.messages.at(peer).size(), 1u);
    EXPECT_FALSE(value_of(db.contact(session, peer)).has_value());
}

}  // namespace
}  // namespace vesk_client_core::store

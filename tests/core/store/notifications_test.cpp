/*
 * Drives the notification calls of a Database on a real file and checks both what they return and
 * what they leave in the tables. The fixture receives one message, which leaves one pending row,
 * and the tests move that row to submitted or suppressed through the store. Raw SQL on the same
 * path sets up states that the calls under test do not produce and reads back the result. Receipts
 * are checked on their own and then against the rows they refer to, since a row's state decides
 * whether its receipt is retired.
 */
#include "core/store/notifications.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/crypto/notification.hpp"
#include "core/store/database.hpp"
#include "core/store/notification_receipts.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::store {
namespace {

using notification_receipts::NotificationReceipt;
using testing::dump;
using testing::Fails;
using testing::key;
using testing::RawDb;
using testing::Succeeds;
using testing::value_of;
using vesk_client_core::notifications::Permission;

class StoreNotifications : public testing::StoreTest {
  protected:
    // The contact's name has blanks around it so that a prepared title of "Alice" proves trimming.
    // The message is received with no conversation on screen and leaves a pending row.
    void SetUp() override {
        add_contact(peer, "  Alice\t");
        ASSERT_TRUE(Succeeds(
            db.receive(session, testing::received(peer, me, "m1", "first words", json::Value(1)),
                       std::nullopt)));
        // The id is read back from the store. front() needs a non-empty list, so every test here
        // depends on the receive above leaving a pending row.
        id = value_of(db.pending_notifications(session)).front();
    }

    // Reads through a connection of its own, so it sees only what the store has committed. The id
    // is pasted into the SQL and must hold no quote.
    std::string state(const std::string& of) {
        return RawDb(path).scalar("SELECT state FROM notifications WHERE id='" + of + "'");
    }

    const std::string peer = key(2);
    std::string id;
};

TEST_F(StoreNotifications, APendingRowBecomesTheNotificationToShow) {
    const std::string elsewhere = key(3);
    // Neither an empty screen nor another peer's conversation holds the notification back. The
    // second pass prepares the same row again, which works because preparing leaves it pending.
    for (const std::optional<std::string_view> visible :
         {std::optional<std::string_view>(), std::optional<std::string_view>(elsewhere)}) {
        const auto prepared =
            value_of(db.prepare_notification(session, id, visible, Permission::Granted));
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->id, id);
        EXPECT_EQ(prepared->group, vesk_client_core::notifications::conversation_group(me, peer));
        EXPECT_EQ(prepared->title, "Alice");
        EXPECT_EQ(prepared->body, "first words");
        EXPECT_EQ(state(id), "pending");
    }
    EXPECT_TRUE(value_of(db.notification_is_allowed(session, id)));
    // The suppression test below expects the same 2 after four prepare calls where this one makes
    // two, so neither preparing nor suppressing a row advances the revision.
    EXPECT_EQ(RawDb(path).meta("revision"), "2");
}

// The stranger has no contact at all and the other sender has one without a name. Both must give
// the generic title and also the generic body, so the message text stays out of the notification.
TEST_F(StoreNotifications, WithoutAUsableNameTheNotificationIsGeneric) {
    const std::string stranger = key(4);
    const std::string nameless = key(5);
    add_contact(nameless, std::nullopt);
    for (const std::string& sender : {stranger, nameless}) {
        ASSERT_TRUE(Succeeds(
            db.receive(session, testing::received(sender, me, "x", "secret text", json::Value(2)),
                       std::nullopt)));
        // Pending rows come oldest first, so back() is the one just received. The row from SetUp
        // and the one from the previous pass are still pending ahead of it.
        const std::string other_id = value_of(db.pending_notifications(session)).back();
        const auto prepared =
            value_of(db.prepare_notification(session, other_id, std::nullopt, Permission::Granted));
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->title, "Vesk");
        EXPECT_EQ(prepared->body, "Nouveau message sur Vesk");
    }
}

TEST_F(StoreNotifications, ARowThatMayNotBeShownIsSuppressed) {
    struct Case {
        const char* name;
        Permission permission;
        bool visible;
        bool enabled;
    };
    // Each case has a single reason to refuse, with the other conditions favourable, so a failure
    // points to one rule. For example, "peer on screen" has permission granted and notifications
    // on.
    for (const Case& c : {Case{"not requested", Permission::NotRequested, false, true},
                          Case{"denied", Permission::Denied, false, true},
                          Case{"peer on screen", Permission::Granted, true, true},
                          Case{"notifications off", Permission::Granted, false, false}}) {
        RawDb raw(path);
        // The previous pass left the row suppressed, and only a pending row can show that this
        // case suppresses it.
        raw.exec("UPDATE notifications SET state='pending'");
        raw.set_meta("settings",
                     json::to_text(model::ReceptionSettings{true, c.enabled,
                                                            model::NotificationContent::Preview})
                         .value());
        const auto visible = c.visible ? std::optional<std::string_view>(peer) : std::nullopt;
        const auto prepared = db.prepare_notification(session, id, visible, c.permission);
        // Suppression is a successful outcome: the result holds an empty optional, not an error.
        ASSERT_TRUE(Succeeds(prepared)) << c.name;
        EXPECT_FALSE(prepared->has_value()) << c.name;
        EXPECT_EQ(state(id), "suppressed") << c.name;
        EXPECT_EQ(value_of(db.suppressed_notifications(session)), std::vector<std::string>{id});
        EXPECT_FALSE(value_of(db.notification_is_allowed(session, id))) << c.name;
    }
    EXPECT_EQ(RawDb(path).meta("revision"), "2");
}

TEST_F(StoreNotifications, RowsThatAreNotPendingOrLostTheirMessageGiveNothing) {
    // Not pending.
    ASSERT_TRUE(value_of(db.notification_submitted(session, id)));
    std::string before = dump(path);
    EXPECT_FALSE(value_of(db.prepare_notification(session, id, std::nullopt, Permission::Granted)));
    // Denied would suppress a pending row, so the unchanged dump shows that an unknown id writes
    // nothing.
    EXPECT_FALSE(
        value_of(db.prepare_notification(session, "unknown", std::nullopt, Permission::Denied)));
    EXPECT_EQ(dump(path), before);
    EXPECT_TRUE(value_of(db.notification_is_allowed(session, id)));

    // Pending without its received message.
    RawDb raw(path);
    raw.exec("UPDATE notifications SET state='pending'; DELETE FROM messages");
    before = dump(path);
    // The missing message counts before the denied permission: the row stays pending, where a
    // denied row with its message would become suppressed.
    EXPECT_FALSE(value_of(db.prepare_notification(session, id, std::nullopt, Permission::Denied)));
    EXPECT_EQ(dump(path), before);
    EXPECT_EQ(state(id), "pending");
    EXPECT_FALSE(value_of(db.notification_is_allowed(session, id)));
}

TEST_F(StoreNotifications, UnreadableRowsFailAndChangeNothing) {
    RawDb raw(path);
    // The body is valid JSON but not a contact. This must fail rather than fall back to the
    // generic title used when there is no contact.
    raw.exec("UPDATE contacts SET body='{}'");
    std::string before = dump(path);
    EXPECT_TRUE(Fails(db.prepare_notification(session, id, std::nullopt, Permission::Granted),
                      Error::InvalidEncoding));
    EXPECT_EQ(dump(path), before);
    // The bad contact is removed first, so the failure that follows can only come from the message
    // body.
    raw.exec("DELETE FROM contacts; UPDATE messages SET body='[]'");
    before = dump(path);
    EXPECT_TRUE(Fails(db.prepare_notification(session, id, std::nullopt, Permission::Granted),
                      Error::InvalidEncoding));
    raw.erase_meta("settings");
    before = dump(path);
    // The message body is still unreadable, yet the error is StorageFailed: the absent settings
    // are what gets reported, and a denied permission does not avoid reading them.
    EXPECT_TRUE(Fails(db.prepare_notification(session, id, std::nullopt, Permission::Denied),
                      Error::StorageFailed));
    EXPECT_TRUE(Fails(db.notification_is_allowed(session, id), Error::StorageFailed));
    EXPECT_EQ(dump(path), before);
}

TEST_F(StoreNotifications, OnlyAPendingRowIsMarkedSubmitted) {
    EXPECT_TRUE(value_of(db.notification_submitted(session, id)));
    EXPECT_EQ(state(id), "submitted");
    EXPECT_FALSE(value_of(db.notification_submitted(session, id)));
    // Reading the conversation suppresses even a row already submitted, and a suppressed row
    // cannot be submitted again.
    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    EXPECT_FALSE(value_of(db.notification_submitted(session, id)));
    EXPECT_FALSE(value_of(db.notification_submitted(session, "unknown")));
    EXPECT_EQ(state(id), "suppressed");
}

TEST_F(StoreNotifications, PendingRowsAreListedOldestFirstAtMostAHundred) {
    RawDb raw(path);
    // The row from SetUp is older than those inserted below and would otherwise head the list.
    raw.exec("DELETE FROM notifications");
    std::vector<std::string> inserted;
    raw.exec("BEGIN");
    for (int i = 0; i < 150; ++i) {
        // 37 and 150 share no factor, so each number from 0 to 149 occurs once, in the order 0,
        // 37, 74, 111, 148, 35 and so on. Sorting by id would therefore give a different list from
        // insertion order.
        inserted.push_back(test_support::numbered("n", i * 37 % 150));
        raw.exec("INSERT INTO notifications VALUES('" + inserted.back() + "','" + peer + "','m" +
                 std::to_string(i) + "','pending')");
    }
    raw.exec("INSERT INTO notifications VALUES('s','" + peer + "','m','suppressed')");
    // The rows must be committed before the store reads them, because its own connection does not
    // see an open transaction.
    raw.exec("COMMIT");
    const std::vector<std::string> pending = value_of(db.pending_notifications(session));
    EXPECT_EQ(pending, std::vector<std::string>(inserted.begin(), inserted.begin() + 100));
    EXPECT_EQ(value_of(db.suppressed_notifications(session)), std::vector<std::string>{"s"});
}

TEST_F(StoreNotifications, ANotificationLeadsToItsPeerWhileTheConversationExists) {
    EXPECT_EQ(value_of(db.notification_peer(session, id)), peer);
    EXPECT_EQ(value_of(db.notification_peer(session, "unknown")), std::nullopt);
    // The id resolved a moment ago; once its conversation is deleted it gives the same empty
    // answer as an unknown id, not an error.
    ASSERT_TRUE(Succeeds(db.delete_conversation(session, peer)));
    EXPECT_EQ(value_of(db.notification_peer(session, id)), std::nullopt);
}

TEST_F(StoreNotifications, ReceiptsArePairedWithTheirServiceHandle) {
    const std::string before = RawDb(path).meta("revision").value_or("");
    // Handle 0 is exempt from pairing: "a" and "b" share it within one service and both remain.
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"a", "svc", 0})));
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"b", "svc", 0})));
    EXPECT_TRUE(value_of(db.notification_receipt("a")).has_value());
    EXPECT_TRUE(value_of(db.notification_receipt("b")).has_value());

    // A nonzero handle belongs to one receipt of a service.
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"c", "svc", 7})));
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"e", "other", 7})));
    // Takes handle 7 of "svc" over from "c", whose receipt disappears. "e" keeps its 7 because it
    // belongs to another service.
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"d", "svc", 7})));
    EXPECT_FALSE(value_of(db.notification_receipt("c")).has_value());
    EXPECT_EQ(value_of(db.notification_receipt("d")), (NotificationReceipt{"d", "svc", 7}));
    EXPECT_EQ(value_of(db.notification_receipt("e")), (NotificationReceipt{"e", "other", 7}));

    // Saving again replaces the service and handle of that id.
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"a", "new", 4294967295u})));
    EXPECT_EQ(value_of(db.notification_receipt("a")),
              (NotificationReceipt{"a", "new", 4294967295u}));

    // Forgetting needs the receipt as stored.
    ASSERT_TRUE(Succeeds(db.forget_notification_receipt({"a", "svc", 0})));
    EXPECT_TRUE(value_of(db.notification_receipt("a")).has_value());
    ASSERT_TRUE(Succeeds(db.forget_notification_receipt({"a", "new", 4294967295u})));
    EXPECT_FALSE(value_of(db.notification_receipt("a")).has_value());
    EXPECT_EQ(RawDb(path).meta("revision"), before);
}

TEST_F(StoreNotifications, ReceiptsRetireWithTheirRowsAndOutliveTheIdentity) {
    ASSERT_TRUE(Succeeds(db.receive(
        session, testing::received(peer, me, "m2", "second", json::Value(2)), std::nullopt)));
    const std::string second = value_of(db.pending_notifications(session)).back();
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {id, "svc", 0})));
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {second, "svc", 0})));
    ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"gone", "svc", 0})));
    // Sorted so that the comparisons do not depend on the order in which the store lists receipts.
    auto retired = [&] {
        std::vector<std::string> ids;
        for (const auto& r : value_of(db.retired_notification_receipts())) {
            ids.push_back(r.id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // A receipt with no notification row is retired at once, while those of pending rows are not.
    EXPECT_EQ(retired(), std::vector<std::string>{"gone"});
    ASSERT_TRUE(value_of(db.notification_submitted(session, id)));
    ASSERT_TRUE(
        Succeeds(db.prepare_notification(session, second, std::nullopt, Permission::Denied)));
    // The submitted row keeps its receipt in use; the denied one was suppressed, which retires its
    // receipt. The expected list is written in sorted order, which needs the second id to sort
    // after "gone".
    EXPECT_EQ(retired(), (std::vector<std::string>{"gone", second}));

    // Clearing leaves no row for any receipt, so all three become retired. Listing, reading and
    // forgetting receipts take no session, which is why they still work afterwards.
    ASSERT_TRUE(Succeeds(db.clear(session)));
    auto all = std::vector<std::string>{"gone", id, second};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(retired(), all);
    ASSERT_TRUE(Succeeds(db.forget_notification_receipt({id, "svc", 0})));
    EXPECT_FALSE(value_of(db.notification_receipt(id)).has_value());
    EXPECT_TRUE(value_of(db.notification_receipt(second)).has_value());
}

TEST_F(StoreNotifications, AStoredHandleOutside32BitsIsStorageFailed) {
    // Raw SQL bypasses save_notification_receipt. 4294967296 is 2^32, one above the largest 32-bit
    // handle, -1 is below the range, and the third is not a number.
    RawDb(path).exec(
        "INSERT INTO notification_receipts VALUES('big','svc',4294967296),"
        "('neg','svc',-1),('text','svc','seven')");
    for (const char* bad : {"big", "neg", "text"}) {
        EXPECT_TRUE(Fails(db.notification_receipt(bad), Error::StorageFailed)) << bad;
    }
    // One unreadable handle fails the whole listing; it is not skipped.
    EXPECT_TRUE(Fails(db.retired_notification_receipts(), Error::StorageFailed));
}

}  // namespace
}  // namespace vesk_client_core::store

// The snapshot's text kept per store revision: repeated requests of one state
// are answered with one text written once; every kind of write that changes
// what the snapshot shows changes the answer, whoever makes it; and the
// writes that leave the revision alone leave nothing the snapshot shows.
#include "host/native/snapshot_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/notification_receipts.hpp"
#include "core/value/diagnostics.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/permission.hpp"
#include "core/value/record.hpp"
#include "host/native/bridge.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::native {
namespace {

namespace json = vesk_client_core::json;
namespace model = vesk_client_core::model;
namespace store = vesk_client_core::store;
using store::testing::key;
using store::testing::Succeeds;

class SnapshotTextTest : public ::testing::Test {
  protected:
    SnapshotTextTest() {
        store::testing::Setup setup;
        setup.identity = me;
        // No relay: no reception run edits the relay state behind the test.
        setup.origins = {};
        session = host.set_up_identity(setup);
        db.emplace(store::testing::open_store(host.db_path()));
        EXPECT_TRUE(Succeeds(db->put_contact(session, {"c-peer", peer, key(3), "Peer", 1.0})));
        EXPECT_TRUE(Succeeds(db->receive(
            session, store::testing::received(peer, me, "m1", "hello", json::Value(5)),
            std::nullopt)));
        // The first call builds the bridge.
        EXPECT_EQ(snapshot(), fresh());
        bridge = existing_bridge(host.handle());
    }

    std::string snapshot() {
        return host.call("native_repository",
                         R"({"command":{"operation":"snapshot"},"expectedGeneration":)" +
                             std::to_string(session.generation) + "}");
    }
    // The text of a snapshot read now, as the page would receive it uncached.
    std::string fresh() {
        auto read = db->snapshot(session);
        EXPECT_TRUE(read);
        return read ? json::write(json::to_value(*read)).value() : std::string("no snapshot");
    }

    const std::string me = key(1);
    const std::string peer = key(2);
    testing::HostApp host;
    store::Session session;
    std::optional<store::Database> db;
    SharedBridge bridge;
};

TEST_F(SnapshotTextTest, RepeatedRequestsOfOneRevisionAnswerTheTextWrittenOnce) {
    ASSERT_NE(bridge, nullptr);
    const std::uint64_t written = bridge->snapshots.written();
    const std::string first = snapshot();
    EXPECT_EQ(first, fresh());
    // A "markRead" that changes nothing (the peer is not on screen) answers the same text.
    const std::string mark = R"({"command":{"operation":"markRead","peer":")" + peer +
                             R"("},"expectedGeneration":1})";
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

TEST_F(SnapshotTextTest, EveryWriteThatChangesTheSnapshotChangesTheAnswer) {
    const std::string other = key(4);
    struct Write {
        const char* name;
        std::function<bool()> run;
    };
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
                     state.last_discovery = 1234;
                 }));
         }},
    };
    std::string before = snapshot();
    for (const Write& write : writes) {
        ASSERT_TRUE(write.run()) << write.name;
        const std::string after = snapshot();
        EXPECT_NE(after, before) << write.name;
        EXPECT_EQ(after, fresh()) << write.name;
        before = after;
    }
}

TEST_F(SnapshotTextTest, TheWritesThatLeaveTheRevisionLeaveTheAnswer) {
    // A pending notification row of the peer's message, for the writes below.
    ASSERT_TRUE(Succeeds(db->receive(
        session, store::testing::received(peer, me, "m2", "pending", json::Value(6)),
        std::nullopt)));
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
    for (const Write& write : writes) {
        ASSERT_TRUE(write.run()) << write.name;
        EXPECT_EQ(snapshot(), before) << write.name;
        EXPECT_EQ(fresh(), before) << write.name;
    }
    EXPECT_EQ(bridge->snapshots.written(), written);
}

TEST_F(SnapshotTextTest, AnotherIdentityOrGenerationIsNeverAnsweredFromTheText) {
    const std::string before = snapshot();
    const std::string revision = store::testing::RawDb(host.db_path()).meta("revision").value();
    // The same file under a new identity and generation, changed, with the
    // revision number put back to the one of the text kept: that text is the
    // old session's and is not answered.
    ASSERT_TRUE(Succeeds(db->replace_identity(session, key(6))));
    session = store::Session{key(6), session.generation + 1};
    ASSERT_TRUE(Succeeds(db->put_contact(session, {"c-new", key(7), key(8), "New", 3.0})));
    store::testing::RawDb(host.db_path()).set_meta("revision", revision);
    const std::string after = snapshot();
    EXPECT_EQ(after, fresh());
    EXPECT_NE(after, before);
}

}  // namespace
}  // namespace client_lib::native

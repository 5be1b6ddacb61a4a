// Suppressing a peer's notification rows from the peer's last suppression on:
// the outcome of every sequence of receptions, submissions and reads is that
// of reading the whole table, while rows below the bound are not read again;
// and the bound is dropped when the rows it rests on are gone.
#include "core/store/peer_suppression.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::store {
namespace {

using testing::key;
using testing::RawDb;
using testing::Succeeds;
using testing::value_of;

using Rows = std::vector<std::vector<std::string>>;

class PeerSuppression : public testing::StoreTest {
  protected:
    bool receive(const std::string& from, std::optional<std::string_view> visible) {
        const std::string id = "m" + std::to_string(++count);
        return Succeeds(db.receive(
            session, testing::received(from, me, id, "hi", json::Value(count)), visible));
    }
    Rows states() {
        return RawDb(path).rows("SELECT peer,message_id,state FROM notifications ORDER BY rowid");
    }
    // A row of the peer put back to "pending" behind the store's back, below
    // any bound: a reader that starts after the bound does not see it.
    void unsuppress_first_row_of(const std::string& of) {
        RawDb(path).exec("UPDATE notifications SET state='pending' WHERE rowid=(SELECT min(rowid) "
                         "FROM notifications WHERE peer='" +
                         of + "')");
    }

    const std::string peer = key(2);
    const std::string other = key(3);
    std::uint64_t count = 0;
};

TEST_F(PeerSuppression, EverySequenceEndsAsAWholeReadWouldLeaveIt) {
    // Each step, then the rows as they must be. Rows are listed as
    // (peer, message, state) in insertion order.
    const std::string p = peer;
    const std::string o = other;
    struct Step {
        const char* what;
        std::function<bool()> run;
    };
    const std::vector<Step> steps{
        {"two unread from the peer, one from the other",
         [&] { return receive(p, std::nullopt) && receive(p, std::nullopt) && receive(o, {}); }},
        {"the first one shown",
         [&] {
             const auto pending = value_of(db.pending_notifications(session));
             return !pending.empty() && value_of(db.notification_submitted(session, pending[0]));
         }},
        {"a message on screen", [&] { return receive(p, std::string_view(p)); }},
        {"a new unread one of each", [&] { return receive(p, {}) && receive(o, {}); }},
        {"a second message on screen", [&] { return receive(p, std::string_view(p)); }},
        {"the other's read", [&] { return Succeeds(db.mark_read(session, o)); }},
        {"one more unread of the peer", [&] { return receive(p, {}); }},
        {"the peer's read", [&] { return Succeeds(db.mark_read(session, p)); }},
        {"read again", [&] { return Succeeds(db.mark_read(session, p)); }},
    };
    const std::vector<Rows> expected{
        {{p, "m1", "pending"}, {p, "m2", "pending"}, {o, "m3", "pending"}},
        {{p, "m1", "submitted"}, {p, "m2", "pending"}, {o, "m3", "pending"}},
        {{p, "m1", "suppressed"},
         {p, "m2", "suppressed"},
         {o, "m3", "pending"},
         {p, "m4", "suppressed"}},
        {{p, "m1", "suppressed"},
         {p, "m2", "suppressed"},
         {o, "m3", "pending"},
         {p, "m4", "suppressed"},
         {p, "m5", "pending"},
         {o, "m6", "pending"}},
        {{p, "m1", "suppressed"},
         {p, "m2", "suppressed"},
         {o, "m3", "pending"},
         {p, "m4", "suppressed"},
         {p, "m5", "suppressed"},
         {o, "m6", "pending"},
         {p, "m7", "suppressed"}},
        {{p, "m1", "suppressed"},
         {p, "m2", "suppressed"},
         {o, "m3", "suppressed"},
         {p, "m4", "suppressed"},
         {p, "m5", "suppressed"},
         {o, "m6", "suppressed"},
         {p, "m7", "suppressed"}},
        {{p, "m1", "suppressed"},
         {p, "m2", "suppressed"},
         {o, "m3", "suppressed"},
         {p, "m4", "suppressed"},
         {p, "m5", "suppressed"},
         {o, "m6", "suppressed"},
         {p, "m7", "suppressed"},
         {p, "m8", "pending"}},
    };
    Rows all_suppressed = expected.back();
    all_suppressed.back()[2] = "suppressed";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(steps[i].run()) << steps[i].what;
        EXPECT_EQ(states(), i < expected.size() ? expected[i] : all_suppressed) << steps[i].what;
    }
}

TEST_F(PeerSuppression, RowsBelowThePeersLastSuppressionAreNotReadAgain) {
    ASSERT_TRUE(receive(peer, {}));
    ASSERT_TRUE(receive(peer, std::string_view(peer)));
    unsuppress_first_row_of(peer);
    // Rows stored meanwhile, by this store or another writer of the file.
    ASSERT_TRUE(receive(peer, {}));
    RawDb(path).exec("INSERT INTO notifications VALUES('raw-row','" + peer + "','raw','pending')");

    ASSERT_TRUE(receive(peer, std::string_view(peer)));
    EXPECT_EQ(states(), (Rows{{peer, "m1", "pending"},
                              {peer, "m2", "suppressed"},
                              {peer, "m3", "suppressed"},
                              {peer, "raw", "suppressed"},
                              {peer, "m4", "suppressed"}}));

    // mark_read starts from the same bound; it changes nothing, so the
    // revision stays.
    const std::uint64_t revision = value_of(db.revision(session));
    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    EXPECT_EQ(states()[0][2], "pending");
    EXPECT_EQ(value_of(db.revision(session)), revision);
}

TEST_F(PeerSuppression, TheWholeTableIsReadWhenTheBoundsRowIsGone) {
    ASSERT_TRUE(receive(peer, {}));
    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    // All rows deleted and others stored in their place, with other ids: the
    // bound no longer says anything of them.
    RawDb(path).exec("DELETE FROM notifications");
    ASSERT_TRUE(receive(peer, {}));
    ASSERT_TRUE(receive(peer, {}));
    unsuppress_first_row_of(peer);
    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    EXPECT_EQ(states(), (Rows{{peer, "m2", "suppressed"}, {peer, "m3", "suppressed"}}));
}

TEST_F(PeerSuppression, ABoundOfAnEarlierGenerationIsNotUsed) {
    ASSERT_TRUE(receive(peer, {}));
    ASSERT_TRUE(receive(peer, std::string_view(peer)));
    // The same rows, the same ids, under the next generation: the bound was
    // made under the one before.
    RawDb(path).set_meta("generation", std::to_string(session.generation + 1));
    session.generation += 1;
    unsuppress_first_row_of(peer);
    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    EXPECT_EQ(states()[0][2], "suppressed");
}

}  // namespace
}  // namespace vesk_client_core::store

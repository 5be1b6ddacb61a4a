/*
 * Lets notification tests create rows and read back their state. Rows come either through the
 * store's own receive path, one per message, or in bulk by SQL on the same database file. Both
 * ways draw on one counter, which keeps message ids distinct and timestamps rising within a test.
 */
#include "tests/support/notification_fixture.hpp"

#include <string>
#include "tests/support/text.hpp"

namespace vesk_client_core::testing {

using store::testing::RawDb;

std::optional<std::string> TestVisibility::visible_peer() const {
    ++questions_;
    std::lock_guard held(lock_);
    return peer_;
}

void TestVisibility::show(std::optional<std::string> peer) {
    std::lock_guard held(lock_);
    peer_ = std::move(peer);
}

NotificationTest::NotificationTest()
    : platform(fake_platform()),
      visibility(std::make_shared<TestVisibility>()),
      runtime(runtime::RuntimeOptions{.workers = 2}) {
    // The fake platform is shared by the whole process, so it is reset before the test and again
    // after it; the second reset also drops hooks that may refer to objects of the finished test.
    platform.reset();
}

NotificationTest::~NotificationTest() {
    platform.reset();
}

// The counter supplies both id and timestamp: the first call stores "message-1" at time 1. The
// row's id is then looked up by message id in the file.
std::string NotificationTest::receive_from(const std::string& peer, const std::string& text) {
    const std::string message_id = "message-" + std::to_string(++received_);
    const auto stored = db.receive(
        session, store::testing::received(peer, me, message_id, text, json::Value(received_)),
        std::nullopt);
    EXPECT_TRUE(store::testing::Succeeds(stored));
    return RawDb(path).scalar("SELECT id FROM notifications WHERE message_id='" + message_id + "'");
}

std::vector<std::string> NotificationTest::insert_rows(const std::string& peer, int count,
                                                       const std::string& state) {
    // One received message for all of them: each row joins it.
    const std::string message_id = "bulk-" + std::to_string(++received_);
    EXPECT_TRUE(store::testing::Succeeds(db.receive(
        session, store::testing::received(peer, me, message_id, "bulk", json::Value(received_)),
        std::nullopt)));
    RawDb raw(path);
    // Clears whatever row the receipt itself made, so that only the rows inserted below belong to
    // this message.
    raw.exec("DELETE FROM notifications WHERE message_id='" + message_id + "'");
    const std::string prefix = test_support::concat({"n", std::to_string(received_), "-"});
    // The recursive query counts from 1 to count. Its first row exists before the limit is tested,
    // so count must be at least 1. With the counter at 4 and count 3, the ids are n4-1, n4-2 and
    // n4-3, the same ones the loop below rebuilds.
    raw.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" +
             std::to_string(count) +
             ") INSERT INTO notifications(id,peer,message_id,state) SELECT '" + prefix + "'||i,'" +
             peer + "','" + message_id + "','" + state + "' FROM k");
    std::vector<std::string> ids;
    ids.reserve(count);
    for (int i = 1; i <= count; ++i) {
        ids.push_back(prefix + std::to_string(i));
    }
    return ids;
}

// A missing row reads as "gone", so tests can compare deletion like any other state.
std::string NotificationTest::state(const std::string& id) {
    const auto rows = RawDb(path).rows("SELECT state FROM notifications WHERE id='" + id + "'");
    return rows.empty() ? "gone" : rows[0][0];
}

std::optional<store::notification_receipts::NotificationReceipt> NotificationTest::receipt(
    const std::string& id) {
    return store::testing::value_of(db.notification_receipt(id));
}

}  // namespace vesk_client_core::testing

// Several threads calling the store at once on one file: writers are
// serialised by SQLite's write lock, so the only failure allowed is a busy
// timeout (StorageFailed), and no revision bump is lost.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/store/database.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::store {
namespace {

using testing::key;
using testing::RawDb;
using testing::Succeeds;
using testing::value_of;

class StoreConcurrency : public testing::StoreTest {};

TEST_F(StoreConcurrency, ThreadsShareTheFileWithoutLosingARevision) {
    // Each thread runs 30 rounds, so it meets each of the ten cases three times: up to 12 stored
    // messages and 18 revision bumps per thread, 96 and 144 in total.
    constexpr int threads = 8;
    constexpr int rounds = 30;
    std::atomic<int> bumps{0};
    std::atomic<int> stored_messages{0};
    std::atomic<int> busy{0};
    std::atomic<int> inconsistent{0};
    // One slot per thread, sized up front and never resized, so each thread appends to its own
    // string without a lock.
    std::vector<std::string> unexpected(threads);

    auto work = [&](int t) {
        // Sorts the outcome of one call. A success adds to the expected totals, StorageFailed
        // counts as a busy timeout, and any other error is kept as text. The bumping argument must
        // match what the operation does to the revision, or the final comparison fails.
        auto note = [&](const char* what, const std::optional<Error>& failure, bool bumping,
                        int messages = 0) {
            if (!failure) {
                bumps += bumping ? 1 : 0;
                stored_messages += messages;
            } else if (*failure == Error::StorageFailed) {
                ++busy;
            } else {
                unexpected[t] += std::string(what) + ": " + testing::describe(*failure) + "\n";
            }
        };
        // Eight threads share three peers, for example threads 0, 3 and 6 use key(300), so they
        // compete for the same conversations.
        const std::string peer = key(300 + t % 3);
        for (int r = 0; r < rounds; ++r) {
            // Unique across threads and rounds, such as "3-17", so each successful store call adds
            // a row of its own.
            const std::string id = std::to_string(t) + "-" + std::to_string(r);
            switch (r % 10) {
                case 0:
                case 1:
                case 2:
                    // The last argument names the peer in rounds 0, 12 and 20 and is empty in the
                    // other receiving rounds.
                    note("receive",
                         testing::error_of(db.receive(
                             session, testing::received(peer, me, id, "hi", json::Value(r)),
                             r % 4 == 0 ? std::optional<std::string_view>(peer) : std::nullopt)),
                         true, 1);
                    break;
                case 3:
                    note("record_sent",
                         testing::error_of(
                             db.record_sent(session, testing::sent(me, peer, id, "yo", r))),
                         true, 1);
                    break;
                case 4:
                    note("put_contact",
                         testing::error_of(db.put_contact(session, {id, peer, key(9), id, 1.0})),
                         true);
                    break;
                case 5:
                    // The second flag changes between rounds: it is true for r = 5, false for 15
                    // and true for 25.
                    note("update_settings",
                         testing::error_of(db.update_settings(
                             session, {true, r % 3 != 0, model::NotificationContent::Generic})),
                         true);
                    break;
                case 6: {
                    diagnostics::Diagnostic entry;
                    entry.started_at = static_cast<std::uint64_t>(r);
                    note("record_diagnostic",
                         testing::error_of(db.record_diagnostic(session, entry, 1000)), false);
                    note("reception_started", testing::error_of(db.reception_started(session, r)),
                         false);
                    break;
                }
                case 7: {
                    // Another thread may submit the same notification between this read and the
                    // calls below. They must cope with that: any error but a busy timeout fails
                    // the test.
                    auto pending = db.pending_notifications(session);
                    note("pending_notifications", testing::error_of(pending), false);
                    if (pending && !pending->empty()) {
                        note(
                            "notification_submitted",
                            testing::error_of(db.notification_submitted(session, pending->front())),
                            false);
                        note(
                            "save_notification_receipt",
                            testing::error_of(db.save_notification_receipt(
                                session, {pending->front(), "svc", static_cast<std::uint32_t>(t)})),
                            false);
                    }
                    break;
                }
                case 8: {
                    // One deferred transaction: every peer with messages has its
                    // conversation.
                    auto snapshot = db.snapshot(session);
                    note("snapshot", testing::error_of(snapshot), false);
                    if (snapshot) {
                        // Messages and conversations come from separate queries, so a commit
                        // slipping in between them would show up as a peer without a conversation.
                        for (const auto& [p, list] : snapshot->messages) {
                            bool found = false;
                            for (const auto& c : snapshot->conversations) {
                                found = found || c.peer_public_key == p;
                            }
                            inconsistent += found ? 0 : 1;
                        }
                    }
                    break;
                }
                default:
                    note("notification_badge", testing::error_of(db.notification_badge()), false);
                    // No thread writes to key(999), so there is nothing to mark, and the call is
                    // counted as leaving the revision alone.
                    note("mark_read", testing::error_of(db.mark_read(session, key(999))), false);
                    break;
            }
        }
    };
    {
        // The jthreads join when the pool goes out of scope, so the counters are final before the
        // checks below read them.
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back(work, t);
        }
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(unexpected[t], "") << "thread " << t;
    }
    EXPECT_EQ(inconsistent.load(), 0);
    // Guards against a run in which every write timed out and the comparisons below would only
    // compare zeros.
    EXPECT_GT(bumps.load(), 0);
    // Recorded but not asserted, since the number of timeouts depends on the machine.
    RecordProperty("busy", busy.load());
    // The store starts at revision 0, so the counter must equal the number of successful bumping
    // calls. A lost update would make it smaller, and a call that failed after committing would
    // make it larger.
    EXPECT_EQ(value_of(db.revision(session)), static_cast<std::uint64_t>(bumps.load()));
    RawDb raw(path);
    EXPECT_EQ(raw.count("messages"), stored_messages.load());
    // Each received message has exactly one notification row, and sent messages have none.
    EXPECT_EQ(raw.count("notifications"),
              std::stoll(raw.scalar("SELECT COUNT(*) FROM messages WHERE sent=0")));
}

}  // namespace
}  // namespace vesk_client_core::store

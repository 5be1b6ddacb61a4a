// Crash safety: a child process writes through the store in a loop and is
// killed with SIGKILL at random moments. After each kill the file must hold
// exactly the operations that the child reported as committed, or those and
// the one whose COMMIT had returned but was not reported yet.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "core/store/database.hpp"
#include "core/store/keeper.hpp"
#include "core/store/meta.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::store {
namespace {

using testing::key;
using testing::Succeeds;

constexpr int peers = 5;
constexpr std::uint64_t failed_flag = std::uint64_t{1} << 63;

std::string peer(std::uint64_t i) {
    return key(100 + static_cast<int>(i % peers));
}

// The set-up that an import leaves, written in one transaction.
Result<void> set_up_identity(const Database& db, const std::string& identity) {
    VESK_TRY_ASSIGN(Connection connection, db.connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY_ASSIGN(const std::uint64_t generation,
                    required<std::uint64_t>(connection, "generation"));
    VESK_TRY(set(connection, "identity", identity));
    VESK_TRY(set(connection, "generation", generation + 1));
    VESK_TRY(set(connection, "origins", std::vector<std::string>{"relay.example:7000"}));
    VESK_TRY(set(connection, "relayMode", model::RelayMode::Configured));
    VESK_TRY(set(connection, "relayState", model::RelayState{}));
    VESK_TRY(set(connection, "settings",
                 model::ReceptionSettings{true, true, model::NotificationContent::Preview}));
    VESK_TRY(set(connection, "receptionReady", true));
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

Result<void> receive_one(const Database& db, const Session& s, std::uint64_t i) {
    const model::Message message =
        testing::received(peer(i), s.identity, test_support::numbered("m", i),
                          test_support::numbered("text ", i), json::Value(i % 13));
    const std::string visible = peer(i);
    VESK_TRY(db.receive(s, message,
                        i % 7 == 0 ? std::optional<std::string_view>(visible) : std::nullopt));
    return ok();
}

// Operation i of the workload: a pure function of i and of the state that
// operations 0 .. i-1 left. Each step commits at most one transaction.
Result<void> step(const Database& db, std::uint64_t i) {
    const std::uint64_t phase = i % 40;
    const std::uint64_t round = i / 40;
    if (phase == 39) {
        return set_up_identity(db, key(1));
    }
    VESK_TRY_ASSIGN(const std::optional<Session> current, db.session());
    if (!current) {
        return Error::IdentityNotInitialized;
    }
    const Session& s = *current;
    switch (phase) {
        case 20:
        case 21:
        case 22:
        case 23:
        case 24: {
            VESK_TRY(
                db.record_sent(s, testing::sent(s.identity, peer(i), test_support::numbered("s", i),
                                                "reply", json::Value(i % 11))));
            return ok();
        }
        case 25:
        case 26:
            return db.mark_read(s, peer(i));
        case 27: {
            diagnostics::Diagnostic entry;
            entry.outcome = i % 3 == 0 ? diagnostics::Outcome::Busy : diagnostics::Outcome::Partial;
            entry.started_at = i;
            entry.finished_at = i + 1;
            entry.counters.relays = i % 2;
            return db.record_diagnostic(s, entry, 1'000'000'000 + i);
        }
        case 28:
            return db.put_contact(s, {test_support::numbered("c", i), peer(i), key(200),
                                      test_support::numbered("name ", i), static_cast<double>(i)});
        case 29:
            return db.update_settings(s,
                                      {true, round % 2 == 1, model::NotificationContent::Contact});
        case 30:
        case 31: {
            VESK_TRY_ASSIGN(const std::vector<std::string> pending, db.pending_notifications(s));
            if (pending.empty()) {
                return ok();
            }
            if (phase == 30) {
                VESK_TRY(db.prepare_notification(s, pending.front(), std::nullopt,
                                                 notifications::Permission::Denied));
                return ok();
            }
            VESK_TRY(db.notification_submitted(s, pending.front()));
            return ok();
        }
        case 32:
            return db.save_notification_receipt(
                s, {test_support::numbered("r", i), "svc", static_cast<std::uint32_t>(i % 3)});
        case 33:
            return db.reception_started(s, i);
        case 34:
            return round % 3 == 2 ? db.delete_conversation(s, peer(i)) : receive_one(db, s, i);
        case 35:
            return db.replace_identity(s, s.identity == key(1) ? key(50) : key(1));
        case 38:
            return db.clear(s);
        default:
            return receive_one(db, s, i);
    }
}

// The child: runs the workload from `first` on, reporting each index once its
// operation returned; a failure is reported and ends the child.
[[noreturn]] void run_child(const std::string& path, std::uint64_t first, int out) {
    auto opened = Database::open(path);
    if (!opened) {
        const std::uint64_t report = failed_flag | first;
        (void)!write(out, &report, sizeof report);
        _exit(1);
    }
    for (std::uint64_t i = first;; ++i) {
        const Result<void> done = step(*opened, i);
        const std::uint64_t report = done ? i : (failed_flag | i);
        if (write(out, &report, sizeof report) != static_cast<ssize_t>(sizeof report) || !done) {
            _exit(1);
        }
    }
}

// A second store that replays the same workload in this process and keeps
// the dumps of the states it went through (the last few of them).
class Reference {
  public:
    Reference() : path_(dir_.file("reference.db")), db_(testing::open_store(path_)) {
        testing::set_up(path_);
        dumps_.push_back(testing::dump(path_));
    }
    ~Reference() { release_keeper(path_); }

    // The dump after `count` operations; count may be at most two behind the
    // furthest state reached so far.
    const std::string& after(std::uint64_t count) {
        while (done_ < count) {
            const Result<void> ran = step(db_, done_);
            EXPECT_TRUE(Succeeds(ran)) << "reference step " << done_;
            ++done_;
            dumps_.push_back(testing::dump(path_));
            if (dumps_.size() > 3) {
                dumps_.erase(dumps_.begin());
            }
        }
        const std::uint64_t back = done_ - count;
        EXPECT_LT(back, dumps_.size());
        return dumps_[dumps_.size() - 1 - back];
    }

  private:
    testing::TempDir dir_;
    std::string path_;
    Database db_;
    std::uint64_t done_ = 0;
    std::vector<std::string> dumps_;
};

TEST(StoreCrashSafety, AKilledWriterLosesNothingCommittedAndLeavesNothingHalfDone) {
    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    (void)testing::open_store(path);
    testing::set_up(path);
    // No connection of this process may be open on the file across fork.
    release_keeper(path);

    Reference reference;
    std::mt19937 random(0x5eed);
    std::uniform_int_distribution<int> delay_us(0, 40'000);
    std::uint64_t committed = 0;
    constexpr int kills = 20;

    for (int kill_number = 0; kill_number < kills; ++kill_number) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            run_child(path, committed, fds[1]);
        }
        close(fds[1]);

        // Let the child reach its loop, then kill it at a random moment.
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = poll(&ready, 1, 60'000);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(polled, 1) << "the child reported nothing";

        std::vector<std::uint64_t> reports;
        std::uint64_t report = 0;
        while (read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
            reports.push_back(report);
        }
        close(fds[0]);
        ASSERT_FALSE(reports.empty());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            ASSERT_EQ(reports[i], committed + i)
                << "operation " << (reports[i] & ~failed_flag) << " failed in the child";
        }
        const std::uint64_t reported = committed + reports.size();

        // The file opens and reads whole.
        {
            auto reopened = Database::open(path);
            ASSERT_TRUE(Succeeds(reopened));
            auto session = reopened->session();
            ASSERT_TRUE(Succeeds(session));
            if (*session) {
                EXPECT_TRUE(Succeeds(reopened->snapshot(**session)));
            }
            release_keeper(path);
        }

        const std::string state = testing::dump(path);
        if (state == reference.after(reported)) {
            committed = reported;
        } else if (state == reference.after(reported + 1)) {
            committed = reported + 1;  // killed between COMMIT and its report
        } else {
            ADD_FAILURE() << "after kill " << kill_number << ", " << reported
                          << " operations reported: the file matches neither state\n"
                          << state << "\nexpected\n"
                          << reference.after(reported);
            return;
        }
    }
    EXPECT_GE(committed, static_cast<std::uint64_t>(kills));
    RecordProperty("committed", static_cast<int>(committed));
}

}  // namespace
}  // namespace vesk_client_core::store

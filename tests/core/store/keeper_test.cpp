// The connections kept per path: operations reuse them one at a time, only a
// connection left as it was found comes back, at most a few are kept, a
// released path keeps none, and a forked child never touches its parent's;
// the statements a connection keeps prepared come back reset.
//
// A connection is recognised by a TEMP table made on it: such a table lives
// and dies with its connection.
#include "core/store/keeper.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::store {
namespace {

using testing::RawDb;
using testing::Succeeds;

class StoreConnectionCache : public ::testing::Test {
  protected:
    ~StoreConnectionCache() override { release_keeper(path); }

    Connection take() {
        auto connection = db.connect();
        EXPECT_TRUE(Succeeds(connection));
        return std::move(connection).value();
    }

    static bool exec(Connection& connection, const char* sql) {
        return connection.execute(sql).has_value();
    }

    // Marks the connection with a TEMP table of this name.
    static void mark(Connection& connection, const std::string& name) {
        ASSERT_TRUE(exec(connection, ("CREATE TEMP TABLE " + name + "(x)").c_str()));
    }

    // The marks of the connection.
    static std::vector<std::string> marks(Connection& connection) {
        auto select =
            Statement::prepare(connection, "SELECT name FROM temp.sqlite_master ORDER BY name");
        EXPECT_TRUE(Succeeds(select));
        auto names = first_column_texts(*select);
        EXPECT_TRUE(Succeeds(names));
        return names ? *names : std::vector<std::string>{};
    }

    // The marks of every connection that the next `count` takes give.
    std::vector<std::string> marks_of_next(int count) {
        std::vector<Connection> held;
        std::vector<std::string> all;
        for (int i = 0; i < count; ++i) {
            held.push_back(take());
            for (const std::string& name : marks(held.back())) {
                all.push_back(name);
            }
        }
        return all;
    }

    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const Database db = testing::open_store(path);
    const Session session = testing::set_up(path);
};

TEST_F(StoreConnectionCache, OperationsOneAfterAnotherShareOneConnection) {
    {
        Connection first = take();
        mark(first, "first");
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Succeeds(db.revision(session)));
        ASSERT_TRUE(Succeeds(db.put_contact(
            session, model::Contact{"c", testing::key(2), testing::key(3), std::nullopt, 1.0})));
    }
    EXPECT_EQ(marks_of_next(1), std::vector<std::string>{"first"});
    // The kept connection has the pragmas of a new one.
    Connection again = take();
    auto timeout = Statement::prepare(again, "PRAGMA busy_timeout");
    ASSERT_TRUE(Succeeds(timeout));
    ASSERT_TRUE(timeout->step().value_or(false));
    EXPECT_EQ(timeout->integer(0).value_or(0), 250);
}

TEST_F(StoreConnectionCache, OperationsAtOnceEachHaveTheirOwnAndAFewAreKept) {
    {
        std::vector<Connection> held;
        for (int i = 0; i < 6; ++i) {
            held.push_back(take());
            // A connection in use is given to no one else.
            EXPECT_TRUE(marks(held.back()).empty());
            mark(held.back(), test_support::numbered("c", i));
        }
    }
    const std::vector<std::string> kept = marks_of_next(6);
    EXPECT_EQ(kept.size(), idle_connections_per_path);
}

TEST_F(StoreConnectionCache, ThreadsAtOnceShareTheKeptConnectionsSafely) {
    // Readers only: they never wait for one another's locks.
    constexpr int threads = 8;
    constexpr int operations = 50;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < operations; ++i) {
                if (!db.revision(session) || !db.contact(session, testing::key(2))) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // However many were open at once, a few are kept.
    std::vector<Connection> held;
    for (int i = 0; i < threads; ++i) {
        held.push_back(take());
        EXPECT_TRUE(marks(held.back()).empty());
        mark(held.back(), "after" + std::to_string(i));
    }
    EXPECT_FALSE(has_keeper(path));  // every kept one is in use
}

TEST_F(StoreConnectionCache, OnlyAConnectionLeftAsItWasFoundComesBack) {
    {
        Connection open_transaction = take();
        mark(open_transaction, "in_transaction");
        ASSERT_TRUE(exec(open_transaction, "BEGIN"));
    }
    {
        std::optional<Statement> left;
        Connection open_statement = take();
        mark(open_statement, "with_statement");
        auto prepared = Statement::prepare(open_statement, "SELECT 1");
        ASSERT_TRUE(Succeeds(prepared));
        left.emplace(std::move(prepared).value());
        // The connection is released first, while its statement still exists.
    }
    {
        Connection clean = take();
        mark(clean, "clean");
    }
    EXPECT_EQ(marks_of_next(3), std::vector<std::string>{"clean"});
}

TEST_F(StoreConnectionCache, AReleasedPathKeepsNothingEvenFromOperationsUnderWay) {
    Connection in_use = take();
    mark(in_use, "in_use");
    release_keeper(path);
    EXPECT_FALSE(has_keeper(path));
    { Connection done = std::move(in_use); }
    EXPECT_FALSE(has_keeper(path));
    // Operations open and close their own connections until the next open.
    ASSERT_TRUE(Succeeds(db.revision(session)));
    EXPECT_FALSE(has_keeper(path));
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    ASSERT_TRUE(Succeeds(Database::open(path)));
    EXPECT_TRUE(has_keeper(path));
    EXPECT_TRUE(marks_of_next(2).empty());
}

TEST_F(StoreConnectionCache, KeptStatementsComeBackResetAndAreNeverShared) {
    Connection connection = take();
    const char* const all = "SELECT key FROM meta ORDER BY key";
    std::vector<std::string> keys;
    {
        auto listing = Statement::prepare(connection, all);
        ASSERT_TRUE(Succeeds(listing));
        auto read = first_column_texts(*listing);
        ASSERT_TRUE(Succeeds(read));
        keys = *read;
        ASSERT_GE(keys.size(), 3u);
    }
    {
        // A statement left after its first row starts again from the first.
        auto first = Statement::prepare(connection, all);
        ASSERT_TRUE(Succeeds(first));
        ASSERT_TRUE(first->step().value_or(false));
        EXPECT_EQ(first->text(0).value_or(""), keys[0]);
        ASSERT_TRUE(first->step().value_or(false));
        // The same text while it is in use: a statement of its own.
        auto second = Statement::prepare(connection, all);
        ASSERT_TRUE(Succeeds(second));
        ASSERT_TRUE(second->step().value_or(false));
        EXPECT_EQ(second->text(0).value_or(""), keys[0]);
        EXPECT_EQ(first->text(0).value_or(""), keys[1]);
    }
    {
        auto again = Statement::prepare(connection, all);
        ASSERT_TRUE(Succeeds(again));
        EXPECT_EQ(first_column_texts(*again).value_or(std::vector<std::string>{}), keys);
    }
    // Bindings do not outlive their use.
    {
        auto bound = Statement::prepare(connection, "SELECT ?1");
        ASSERT_TRUE(Succeeds(bound));
        ASSERT_TRUE(Succeeds(bound->bind(1, "x")));
        ASSERT_TRUE(bound->step().value_or(false));
        EXPECT_EQ(bound->text(0).value_or(""), "x");
    }
    auto unbound = Statement::prepare(connection, "SELECT ?1");
    ASSERT_TRUE(Succeeds(unbound));
    ASSERT_TRUE(unbound->step().value_or(false));
    EXPECT_EQ(unbound->optional_text(0).value_or("?"), std::nullopt);
}

TEST_F(StoreConnectionCache, AForkedChildNeverUsesItsParentsConnections) {
    {
        Connection parents = take();
        mark(parents, "parents");
    }
    ASSERT_TRUE(has_keeper(path));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only exit codes leave the child: 0 when every check held.
        int failed = 0;
        failed |= has_keeper(path) ? 1 : 0;
        {
            auto connection = db.connect();
            failed |= connection ? 0 : 2;
            if (connection) {
                failed |= marks(*connection).empty() ? 0 : 4;
            }
        }
        failed |= db.put_contact(session, model::Contact{"from the child", testing::key(4),
                                                         testing::key(5), std::nullopt, 1.0})
                      ? 0
                      : 8;
        failed |= has_keeper(path) ? 16 : 0;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's connection is still its own and sees the child's write.
    std::vector<std::string> kept = marks_of_next(1);
    EXPECT_EQ(kept, std::vector<std::string>{"parents"});
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    const auto contact = db.contact(session, testing::key(4));
    ASSERT_TRUE(Succeeds(contact));
    ASSERT_TRUE(contact->has_value());
    EXPECT_EQ((*contact)->id, "from the child");
}

}  // namespace
}  // namespace vesk_client_core::store

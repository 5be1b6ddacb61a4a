/*
 * Tests the SQLite store from its schema up to the single operations, and reads the file back
 * through a separate raw connection so that results do not rest on the store's own readers. Most
 * of the later tests walk one table of operations and run it under different conditions: a stale
 * session, a current one, a revision counter at its limit and a write lock held elsewhere.
 * Comparing a dump from before with one from after shows that a refused operation left nothing
 * behind. Opening a store also leaves a keeper connection registered for its path, so tests that
 * open one directly call release_keeper() when done.
 */
#include "core/store/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "core/store/keeper.hpp"
#include "core/store/meta.hpp"
#include "core/store/schema.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::store {
namespace {

using testing::dump;
using testing::error_of;
using testing::Fails;
using testing::key;
using testing::RawDb;
using testing::Succeeds;

TEST(StoreSchema, BatchIsTheFixedText) {
    // 942 bytes and the NUL that ends the array, none before it.
    const std::string_view text(schema);
    EXPECT_EQ(sizeof schema, 943u);
    EXPECT_EQ(text.size(), 942u);
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
    // The match includes the leading space and both line breaks, so even a change of layout that
    // means the same to SQLite fails here.
    EXPECT_NE(text.find("\n sent INTEGER NOT NULL, body TEXT NOT NULL, UNIQUE(peer,id,sent));\n"),
              std::string_view::npos);
}

TEST(StoreOpen, FreshFileHasTheSevenTablesTwoCountersAndNoSession) {
    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const Database db = testing::open_store(path);
    {
        RawDb raw(path);
        // The WAL mode is stored in the file itself, which is why this unrelated connection sees
        // it without setting it.
        EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                           "'sqlite_%' ORDER BY name"),
                  (std::vector<std::vector<std::string>>{{"contacts"},
                                                         {"conversations"},
                                                         {"diagnostics"},
                                                         {"messages"},
                                                         {"meta"},
                                                         {"notification_receipts"},
                                                         {"notifications"}}));
        EXPECT_EQ(raw.rows("SELECT key,value FROM meta ORDER BY key"),
                  (std::vector<std::vector<std::string>>{{"generation", "0"}, {"revision", "0"}}));
    }
    auto session = db.session();
    ASSERT_TRUE(Succeeds(session));
    EXPECT_FALSE(session->has_value());
    // The fallback 99 keeps a failed read from passing as the expected 0.
    EXPECT_EQ(db.generation().value_or(99), 0u);
    // The generation is right here, but without a stored identity no session can match.
    EXPECT_TRUE(Fails(db.revision(Session{key(1), 0}), Error::IdentityChanged));
    EXPECT_TRUE(Fails(db.snapshot(Session{key(1), 0}), Error::IdentityChanged));
    release_keeper(path);
}

TEST(StoreOpen, ReopeningChangesNothing) {
    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const Database db = testing::open_store(path);
    const Session session = testing::set_up(path);
    // Puts rows and raised counters in the file, so that a second open that reset or added
    // anything would show in the dump.
    ASSERT_TRUE(Succeeds(db.receive(
        session, testing::received(key(2), session.identity, "m1", "hello", json::Value(5)),
        std::nullopt)));
    const std::string before = dump(path);
    ASSERT_TRUE(Succeeds(Database::open(path)));
    EXPECT_EQ(dump(path), before);
    release_keeper(path);
}

TEST(StoreOpen, PathsSqliteCannotOpenAreStorageFailed) {
    testing::TempDir dir;
    // A missing parent directory, a directory in place of a file, and a path with a NUL inside,
    // whose length is given so that the string keeps all three characters.
    for (const std::string& path :
         {dir.file("missing/vesk-client.db"), dir.path(), std::string("a\0b", 3)}) {
        EXPECT_TRUE(Fails(Database::open(path), Error::StorageFailed)) << path;
        // A failed open must not leave a keeper registered for the path.
        EXPECT_FALSE(has_keeper(path));
    }
}

TEST(StoreConnection, EveryConnectionHasTheTimeoutAndPragmas) {
    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const Database db = testing::open_store(path);
    auto connection = db.connect();
    ASSERT_TRUE(Succeeds(connection));
    // SQLite keeps these settings per connection and not in the file, so each new connection has
    // to set them again. The 250ms timeout is also what the busy-writer test below relies on.
    for (const auto& [pragma, expected] : std::vector<std::pair<const char*, std::int64_t>>{
             {"PRAGMA busy_timeout", 250}, {"PRAGMA foreign_keys", 1}, {"PRAGMA synchronous", 2}}) {
        auto statement = Statement::prepare(*connection, pragma);
        ASSERT_TRUE(Succeeds(statement));
        ASSERT_TRUE(statement->step().value_or(false));
        EXPECT_EQ(statement->integer(0).value_or(-1), expected) << pragma;
        // A column of another type is refused.
        EXPECT_TRUE(Fails(statement->text(0), Error::StorageFailed));
    }
    // Two statements in one text, or none, are not prepared.
    EXPECT_TRUE(Fails(Statement::prepare(*connection, "SELECT 1; SELECT 2"), Error::StorageFailed));
    EXPECT_TRUE(Fails(Statement::prepare(*connection, ""), Error::StorageFailed));
    release_keeper(path);
}

TEST(StoreConnection, TransactionRollsBackUnlessCommitted) {
    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const Database db = testing::open_store(path);
    auto connection = db.connect();
    ASSERT_TRUE(Succeeds(connection));
    {
        // Leaving the block without commit() makes the destructor roll back. The connection then
        // returns to autocommit, which the second transaction needs in order to begin.
        auto transaction = Transaction::immediate(*connection);
        ASSERT_TRUE(Succeeds(transaction));
        ASSERT_TRUE(Succeeds(set_text(*connection, "abandoned", "1")));
        EXPECT_FALSE(connection->autocommit());
    }
    EXPECT_TRUE(connection->autocommit());
    {
        auto transaction = Transaction::immediate(*connection);
        ASSERT_TRUE(Succeeds(transaction));
        ASSERT_TRUE(Succeeds(set_text(*connection, "kept", "2")));
        ASSERT_TRUE(Succeeds(transaction->commit()));
    }
    // Reads through another connection, which sees committed data only.
    RawDb raw(path);
    EXPECT_FALSE(raw.meta("abandoned"));
    EXPECT_EQ(raw.meta("kept"), "2");
    release_keeper(path);
}

TEST(StoreMeta, ValuesAreCompactJsonThatKeepsTheNumberKind) {
    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const Database db = testing::open_store(path);
    auto connection = db.connect();
    ASSERT_TRUE(Succeeds(connection));
    // Written as 5.0 and not 5, so that reading it back gives a double again and not an integer.
    ASSERT_TRUE(Succeeds(set(*connection, "float", json::Value(5.0))));
    ASSERT_TRUE(Succeeds(set(*connection, "text", std::string("a\"b"))));
    ASSERT_TRUE(
        Succeeds(set(*connection, "settings",
                     model::ReceptionSettings{false, true, model::NotificationContent::Contact})));
    RawDb raw(path);
    EXPECT_EQ(raw.meta("float"), "5.0");
    EXPECT_EQ(raw.meta("text"), "\"a\\\"b\"");
    EXPECT_EQ(
        raw.meta("settings"),
        R"({"backgroundEnabled":false,"notificationsEnabled":true,"notificationContent":"contact"})");
    auto value = get<json::Value>(*connection, "float");
    ASSERT_TRUE(Succeeds(value));
    ASSERT_TRUE(value->has_value());
    EXPECT_TRUE((*value)->is_double());
    EXPECT_TRUE(Fails(required<bool>(*connection, "absent"), Error::StorageFailed));
    // An absent key is a success with an empty optional for get(), but an error for required().
    // The fallback is a filled optional, so a failed read would make has_value() true and fail the
    // check.
    EXPECT_FALSE(get<bool>(*connection, "absent").value_or(true).has_value());
    // A number without a JSON text is refused, not stored as null.
    EXPECT_TRUE(
        Fails(set(*connection, "infinite",
                  json::Value(json::Array{json::Value(std::numeric_limits<double>::infinity())})),
              Error::InvalidEncoding));
    // The refusal comes before anything is written, so the key does not exist at all.
    EXPECT_FALSE(raw.meta("infinite"));
    release_keeper(path);
}

// ---------------------------------------------------------------------------
// Every operation that takes a session, run against a store that holds one
// contact, one conversation with an unread message and its pending
// notification.

struct Op {
    // Printed with each failed expectation, since the loops run every operation from the same
    // line.
    const char* name;
    // Selects the operations that must time out while another connection holds the write lock. The
    // others must go on reading. Note that diagnostics is listed as a writer despite its name.
    bool writes;  // takes the write lock
    // Every operation that bumps also writes, but not the other way round: notification and
    // diagnostic bookkeeping leaves the revision alone.
    bool bumps;   // raises the revision
    // Gives the error, or an empty optional on success. Database and session are parameters, so
    // the same entry can run against another store.
    std::function<std::optional<Error>(const Database&, const Session&)> run;
};

class StoreOperations : public testing::StoreTest {
  protected:
    // Leaves the store two bumps further on: one for the contact and one for the received message.
    void SetUp() override {
        add_contact(peer, "Alice");
        ASSERT_TRUE(Succeeds(db.receive(
            session, testing::received(peer, me, "m0", "hello", json::Value(10)), std::nullopt)));
        auto pending = db.pending_notifications(session);
        ASSERT_TRUE(Succeeds(pending));
        ASSERT_EQ(pending->size(), 1u);
        // Kept for the operations that need the id of an existing notification.
        notification = pending->front();
    }

    // Builds the table anew on each call, with the peer and the notification id copied into the
    // entries. A new store operation that takes a session belongs here, with both flags set to
    // match it, and the tests below then cover it.
    std::vector<Op> operations() const {
        const std::string p = peer;
        const std::string n = notification;
        return {
            {"put_contact", true, true,
             [p](const Database& d, const Session& s) {
                 return error_of(d.put_contact(s, {"c", key(3), key(4), std::nullopt, 2.0}));
             }},
            {"remove_contact", true, true,
             [p](const Database& d, const Session& s) { return error_of(d.remove_contact(s, p)); }},
            {"receive", true, true,
             [p](const Database& d, const Session& s) {
                 // The id differs from the stored m0, so this is a new message and not a repeat.
                 return error_of(
                     d.receive(s, testing::received(p, s.identity, "m-new", "x", json::Value(20)),
                               std::nullopt));
             }},
            {"record_sent", true, true,
             [p](const Database& d, const Session& s) {
                 return error_of(
                     d.record_sent(s, testing::sent(s.identity, p, "s-new", "y", json::Value(30))));
             }},
            {"mark_read", true, true,
             [p](const Database& d, const Session& s) { return error_of(d.mark_read(s, p)); }},
            {"delete_conversation", true, true,
             [p](const Database& d, const Session& s) {
                 return error_of(d.delete_conversation(s, p));
             }},
            {"update_settings", true, true,
             [](const Database& d, const Session& s) {
                 return error_of(d.update_settings(
                     s,
                     model::ReceptionSettings{false, false, model::NotificationContent::Generic}));
             }},
            {"configure_relays", true, true,
             [](const Database& d, const Session& s) {
                 return error_of(
                     d.configure_relays(s, {"other.example:1"}, model::RelayMode::Automatic));
             }},
            {"replace_identity", true, true,
             [](const Database& d, const Session& s) {
                 return error_of(d.replace_identity(s, key(7)));
             }},
            {"clear", true, true,
             [](const Database& d, const Session& s) { return error_of(d.clear(s)); }},
            {"prepare_notification", true, false,
             [n](const Database& d, const Session& s) {
                 return error_of(
                     d.prepare_notification(s, n, std::nullopt, notifications::Permission::Denied));
             }},
            {"notification_submitted", true, false,
             [n](const Database& d, const Session& s) {
                 return error_of(d.notification_submitted(s, n));
             }},
            {"save_notification_receipt", true, false,
             [n](const Database& d, const Session& s) {
                 return error_of(d.save_notification_receipt(s, {n, "service", 3}));
             }},
            {"record_diagnostic", true, false,
             [](const Database& d, const Session& s) {
                 diagnostics::Diagnostic entry;
                 entry.outcome = diagnostics::Outcome::Completed;
                 return error_of(d.record_diagnostic(s, entry, 1000));
             }},
            {"diagnostics", true, false,
             [](const Database& d, const Session& s) { return error_of(d.diagnostics(s, 1000)); }},
            {"reception_started", true, false,
             [](const Database& d, const Session& s) {
                 return error_of(d.reception_started(s, 1000));
             }},
            {"check_session", false, false,
             [](const Database& d, const Session& s) { return error_of(d.check_session(s)); }},
            {"revision", false, false,
             [](const Database& d, const Session& s) { return error_of(d.revision(s)); }},
            {"read_value", false, false,
             [](const Database& d, const Session& s) {
                 return error_of(d.read_value<model::RelayMode>(s, "relayMode"));
             }},
            {"reception_ready", false, false,
             [](const Database& d, const Session& s) { return error_of(d.reception_ready(s)); }},
            {"contact", false, false,
             [p](const Database& d, const Session& s) { return error_of(d.contact(s, p)); }},
            {"snapshot", false, false,
             [](const Database& d, const Session& s) { return error_of(d.snapshot(s)); }},
            {"notification_peer", false, false,
             [n](const Database& d, const Session& s) {
                 return error_of(d.notification_peer(s, n));
             }},
            {"pending_notifications", false, false,
             [](const Database& d, const Session& s) {
                 return error_of(d.pending_notifications(s));
             }},
            {"notification_is_allowed", false, false,
             [n](const Database& d, const Session& s) {
                 return error_of(d.notification_is_allowed(s, n));
             }},
            {"suppressed_notifications", false, false,
             [](const Database& d, const Session& s) {
                 return error_of(d.suppressed_notifications(s));
             }},
            {"reception_history", false, false,
             [](const Database& d, const Session& s) { return error_of(d.reception_history(s)); }},
        };
    }

    const std::string peer = key(2);
    std::string notification;
};

TEST_F(StoreOperations, EveryOperationRefusesAStaleSessionAndChangesNothing) {
    const std::string before = dump(path);
    // One generation too low, one too high, and the right generation with another identity: both
    // parts of a session have to match.
    const std::vector<Session> stale{
        {me, session.generation - 1}, {me, session.generation + 1}, {key(5), session.generation}};
    for (const Op& op : operations()) {
        for (const Session& s : stale) {
            EXPECT_EQ(op.run(db, s), Error::IdentityChanged) << op.name;
        }
    }
    // One comparison after all the calls is enough, since any change by any of them would still
    // show.
    EXPECT_EQ(dump(path), before);
}

TEST_F(StoreOperations, EveryOperationAcceptsTheCurrentSession) {
    // Each on a fresh store, since clear and replace_identity end the session.
    for (const Op& op : operations()) {
        testing::TempDir other;
        const std::string other_path = other.file("vesk-client.db");
        const Database other_db = testing::open_store(other_path);
        const Session other_session = testing::set_up(other_path);
        ASSERT_TRUE(Succeeds(other_db.put_contact(other_session, {"c", peer, key(4), "A", 1.0})));
        // Brings the store to the state that SetUp() leaves, so the revision stands at 2 before
        // the operation runs.
        ASSERT_TRUE(Succeeds(other_db.receive(
            other_session, testing::received(peer, me, "m0", "hello", json::Value(10)),
            std::nullopt)));
        EXPECT_EQ(op.run(other_db, other_session), std::nullopt) << op.name;
        const std::string revision = RawDb(other_path).meta("revision").value_or("");
        // The contact and the message account for 2; an operation that bumps makes it 3, and one
        // that does not must leave it at 2.
        EXPECT_EQ(revision, op.bumps ? "3" : "2") << op.name;
        release_keeper(other_path);
    }
}

TEST_F(StoreOperations, WithoutGenerationThereIsNoSession) {
    // Reading the session or the generation reports the damaged store, while checking a session
    // that the caller already holds reports that it is no longer current.
    RawDb(path).erase_meta("generation");
    EXPECT_TRUE(Fails(db.session(), Error::StorageFailed));
    EXPECT_TRUE(Fails(db.generation(), Error::StorageFailed));
    EXPECT_TRUE(Fails(db.check_session(session), Error::IdentityChanged));
}

TEST_F(StoreOperations, RevisionAtItsLimitRefusesEveryBumpingWrite) {
    // The largest 64-bit unsigned value: one more bump would wrap round to 0, so the write must
    // fail as a whole.
    RawDb(path).set_meta("revision", "18446744073709551615");
    const std::string before = dump(path);
    for (const Op& op : operations()) {
        if (op.bumps) {
            EXPECT_EQ(op.run(db, session), Error::StorageFailed) << op.name;
            EXPECT_EQ(dump(path), before) << op.name;
        }
    }
    // The last step below the limit still counts.
    RawDb(path).set_meta("revision", "18446744073709551614");
    // The step from 2^64-2 to 2^64-1 is the last one allowed. The same call then fails, although
    // only the counter stands in its way.
    EXPECT_TRUE(Succeeds(db.remove_contact(session, peer)));
    EXPECT_EQ(db.revision(session).value_or(0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(Fails(db.remove_contact(session, peer), Error::StorageFailed));
}

TEST_F(StoreOperations, ABusyWriterFailsAfterTheTimeoutWithoutAPartialChange) {
    const std::string before = dump(path);
    RawDb holder(path);
    // Takes the write lock and leaves a change uncommitted, so a reader that saw it would be
    // reading past the last commit.
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; UPDATE meta SET value='7' WHERE key='revision'"));
    const auto ops = operations();
    // Both vectors have their full size before the threads start. Each thread writes only to its
    // own index, so no lock is needed.
    std::vector<std::optional<Error>> results(ops.size());
    std::vector<std::chrono::milliseconds> waited(ops.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (!ops[i].writes) {
                continue;
            }
            // The index is captured by value, because i goes on changing while the threads run.
            // They run side by side, so the test takes about one timeout and not one for each
            // operation.
            threads.emplace_back([&, i] {
                const auto start = std::chrono::steady_clock::now();
                results[i] = ops[i].run(db, session);
                waited[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
            });
        }
        // Readers go on while the write lock is held, and see the last commit.
        for (const Op& op : ops) {
            if (!op.writes) {
                EXPECT_EQ(op.run(db, session), std::nullopt) << op.name;
            }
        }
    }
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].writes) {
            EXPECT_EQ(results[i], Error::StorageFailed) << ops[i].name;
            // Somewhat below the 250ms timeout to leave room for timing, but long enough to show
            // that the operation waited and did not fail at once.
            EXPECT_GE(waited[i].count(), 200) << ops[i].name;
        }
    }
    // Drops the holder's own change as well, so the dump has to match the first one exactly.
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    EXPECT_EQ(dump(path), before);
}

// ---------------------------------------------------------------------------

TEST_F(StoreOperations, StoredValuesOfTheWrongTypeAreInvalidEncoding) {
    // One malformed value to plant under a meta key, and a call that has to read it.
    struct Case {
        const char* key;
        const char* value;
        std::function<std::optional<Error>()> read;
    };
    const Session s = session;
    // Covers syntax errors as well as valid JSON of the wrong kind: a generation of 5.0 or -1 is
    // refused because it must be an unsigned integer, and "Configured" because of its capital
    // letter. Some calls are writes, such as remove_contact, and must fail without changing
    // anything.
    const std::vector<Case> cases{
        {"generation", "{}", [&] { return error_of(db.session()); }},
        {"generation", "5.0", [&] { return error_of(db.generation()); }},
        {"generation", "-1", [&] { return error_of(db.check_session(s)); }},
        {"identity", "5", [&] { return error_of(db.session()); }},
        {"revision", "\"7\"", [&] { return error_of(db.revision(s)); }},
        {"revision", "true", [&] { return error_of(db.remove_contact(s, peer)); }},
        {"settings", "[]", [&] { return error_of(db.snapshot(s)); }},
        {"settings",
         R"({"backgroundEnabled":1,"notificationsEnabled":true,"notificationContent":"generic"})",
         [&] { return error_of(db.read_value<model::ReceptionSettings>(s, "settings")); }},
        {"origins", "{}", [&] { return error_of(db.snapshot(s)); }},
        {"relayMode", "\"Configured\"", [&] { return error_of(db.snapshot(s)); }},
        {"relayState", R"({"lastDiscovery":1})", [&] { return error_of(db.snapshot(s)); }},
        {"receptionReady", "1", [&] { return error_of(db.reception_ready(s)); }},
        {"receptionReady", "\"true\"", [&] { return error_of(db.notification_badge()); }},
        {"receptionHistory", R"({"outcome":"done"})",
         [&] { return error_of(db.reception_history(s)); }},
        {"retiredIdentity", "7", [&] { return error_of(db.retired_identity()); }},
        {"retiredIdentity", "\"unterminated",
         [&] { return error_of(db.confirm_vault_removal(me)); }},
    };
    for (const Case& c : cases) {
        RawDb raw(path);
        // Remembers whether the key existed at all, so that it can be put back or erased
        // afterwards. Each case then starts from the same store, and the session stays valid.
        const std::optional<std::string> kept = raw.meta(c.key);
        raw.set_meta(c.key, c.value);
        // Taken after the bad value is planted, so that only a change made by the call itself
        // would show.
        const std::string before = dump(path);
        EXPECT_EQ(c.read(), Error::InvalidEncoding) << c.key << " = " << c.value;
        EXPECT_EQ(dump(path), before) << c.key;
        if (kept) {
            raw.set_meta(c.key, *kept);
        } else {
            raw.erase_meta(c.key);
        }
    }
}

TEST_F(StoreOperations, AValueThatIsNotTextInTheFileIsStorageFailed) {
    // Stores a blob. The column type is refused before any JSON is parsed, hence StorageFailed and
    // not the InvalidEncoding of the cases above.
    RawDb(path).exec("UPDATE meta SET value=X'35' WHERE key='generation'");
    EXPECT_TRUE(Fails(db.session(), Error::StorageFailed));
    EXPECT_TRUE(Fails(db.generation(), Error::StorageFailed));
}

TEST_F(StoreOperations, ReadValueRequiresTheKey) {
    // The empty fallback differs from the expected list, so a failed read cannot pass.
    EXPECT_EQ(db.read_value<std::vector<std::string>>(session, "origins")
                  .value_or(std::vector<std::string>{}),
              std::vector<std::string>{"relay.example:7000"});
    RawDb(path).erase_meta("receptionReady");
    EXPECT_TRUE(Fails(db.reception_ready(session), Error::StorageFailed));
    EXPECT_TRUE(
        Fails(db.read_value<std::string>(session, "migrationDigest"), Error::StorageFailed));
}

// ---------------------------------------------------------------------------
// The keeper connection

int descriptors_on(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // An entry can vanish between listing and reading. The error is then ignored, and the
        // empty target does not match.
        const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind(path, 0) == 0) {
            ++count;
        }
    }
    return count;
}

TEST(StoreKeeper, OpenKeepsOneConnectionUntilReleased) {
    testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const Database db = testing::open_store(path);
    const Session session = testing::set_up(path);
    EXPECT_TRUE(has_keeper(path));
    const int held = descriptors_on(path);
    EXPECT_GE(held, 2);  // the file and its shared-memory index at least
    // A second open replaces the keeper instead of adding one.
    ASSERT_TRUE(Succeeds(Database::open(path)));
    EXPECT_EQ(descriptors_on(path), held);

    // While the keeper is open, an operation's close keeps the log.
    ASSERT_TRUE(Succeeds(db.remove_contact(session, key(2))));
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));

    release_keeper(path);
    EXPECT_FALSE(has_keeper(path));
    // No descriptor is left, so neither db nor the operations above hold a connection between
    // calls.
    EXPECT_EQ(descriptors_on(path), 0);
    // Without it, the last close checkpoints and removes the log; the store
    // still works.
    ASSERT_TRUE(Succeeds(db.remove_contact(session, key(2))));
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    // The contact was never added, yet each of the two removals raised the revision by one, from 0
    // to 2.
    EXPECT_EQ(db.revision(session).value_or(0), 2u);
    release_keeper(path);  // releasing twice is harmless
}

}  // namespace
}  // namespace vesk_client_core::store

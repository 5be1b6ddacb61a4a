// The five functions the core offers the platform layer, called as the layer
// calls them. Their registrations are set once per process, so every test here
// uses one context registered on first use, and the test of the time before
// registration runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/notifications/notification_activation.hpp"
#include "core/notifications/apple.hpp"
#include "core/store/keeper.hpp"
#include "platform/boundary.h"
#include "tests/support/notification_fixture.hpp"

namespace vesk_client_core::notifications::apple {
namespace {

using notification_activation::activations;
using notification_activation::NotificationDestination;
using store::testing::key;
using store::testing::RawDb;
using store::testing::Succeeds;
using store::testing::value_of;

// The exports take a pointer and a separate length, so the text needs no closing null byte. The
// pointer holds only as long as the text behind the view does.
const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool allowed(std::uint64_t generation, std::string_view id) {
    return vesk_apple_notification_allowed(generation, bytes(id), id.size());
}

bool presentable(std::string_view id) {
    return vesk_apple_notification_presentable(bytes(id), id.size());
}

bool activate(std::string_view id) {
    return vesk_apple_notification_activate(bytes(id), id.size());
}

// The one registered context of this process: a store at a fixed path, the
// visibility, and a permission callback whose behaviour a test may set.
struct SharedContext {
    store::testing::TempDir dir;
    std::string path = dir.file("vesk-client.db");
    std::shared_ptr<testing::TestVisibility> visibility =
        std::make_shared<testing::TestVisibility>();
    // Guards on_change, which set_handler writes and the registered permission callback reads.
    std::mutex lock;
    std::function<void()> on_change;
};

// Never deleted, so that the permission callback and the exit handler can still reach the context
// after the last test. It sits at namespace scope because std::atexit takes a plain function
// pointer, which rules out a lambda with captures.
SharedContext* shared = nullptr;

SharedContext& shared_context() {
    // The initializer of a local static runs once, even when several threads arrive together, so
    // later calls skip the registration and return the same context. The pointer is set first
    // because the steps after it already read it.
    static const bool registered = [] {
        shared = new SharedContext();
        AppleNotifications::register_context(store::testing::open_store(shared->path),
                                             shared->visibility);
        AppleNotifications::on_permission_changed([] {
            std::function<void()> handler;
            {
                // The handler is copied under the lock and called after its release. A handler
                // that itself calls set_handler would otherwise lock the same non-recursive mutex
                // twice.
                std::lock_guard held(shared->lock);
                handler = shared->on_change;
            }
            if (handler) {
                handler();
            }
        });
        // The context lives on to the end; only its files go.
        std::atexit([] {
            store::release_keeper(shared->path);
            // The overload with an error code reports a failed removal instead of throwing; an
            // exception that left an exit handler would terminate the process.
            std::error_code ignored;
            std::filesystem::remove_all(shared->dir.path(), ignored);
        });
        return true;
    }();
    (void)registered;
    return *shared;
}

// A fresh, set-up store at the registered path for every test.
class NotificationExports : public ::testing::Test {
  protected:
    // Members are set up in the order of their declaration: context gives the path, the comma
    // expression removes the old files before db opens the path anew, and session is made on that
    // new store. Reordering the members would break this chain.
    NotificationExports()
        : context(shared_context()),
          db((reset_file(context.path), store::testing::open_store(context.path))),
          session(store::testing::set_up(context.path)) {
        // The visibility and the handler belong to the shared context, so what an earlier test
        // left in them is undone here.
        context.visibility->show(std::nullopt);
        set_handler(nullptr);
        model::Contact contact{"contact", peer, key(900), std::string("Alice"), 1.0};
        EXPECT_TRUE(Succeeds(db.put_contact(session, contact)));
    }

    // A handler may hold references to locals of the test body, which are gone by the time the
    // fixture is destroyed. Clearing it keeps a later permission change from calling into them.
    ~NotificationExports() override { set_handler(nullptr); }

    static void reset_file(const std::string& path) {
        store::release_keeper(path);
        // SQLite keeps a write-ahead log and a shared-memory file beside the database. They go
        // with it, so that nothing of the old store is left for the new one. Removing a file that
        // does not exist is no error, which covers the first test.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path + suffix);
        }
    }

    void set_handler(std::function<void()> handler) {
        std::lock_guard held(context.lock);
        context.on_change = std::move(handler);
    }

    // Stores a message addressed to the session's own identity, then reads the id of its
    // notification row straight from the table. The message id is pasted into the SQL text, so it
    // must not contain a quote.
    std::string receive(const std::string& from, const std::string& message_id) {
        EXPECT_TRUE(Succeeds(db.receive(
            session,
            store::testing::received(from, session.identity, message_id, "hi", json::Value(1)),
            std::nullopt)));
        return RawDb(context.path)
            .scalar("SELECT id FROM notifications WHERE message_id='" + message_id + "'");
    }

    SharedContext& context;
    // A handle of the test's own on the registered path. The exports answer through the handle
    // given to register_context and still see what the tests write through this one.
    store::Database db;
    store::Session session;
    const std::string peer = key(2);
};

TEST_F(NotificationExports, ANotificationIsAllowedForItsGenerationWhileTheStoreWantsIt) {
    const std::string id = receive(peer, "m1");
    EXPECT_TRUE(allowed(session.generation, id));
    // The generation must match exactly: one too low and one too high are both refused for an id
    // that is otherwise allowed.
    EXPECT_FALSE(allowed(session.generation - 1, id));
    EXPECT_FALSE(allowed(session.generation + 1, id));
    EXPECT_TRUE(presentable(id));
    EXPECT_FALSE(allowed(session.generation, "unknown"));

    // Reading is marked for the whole conversation, not for one notification, and it withdraws
    // both answers for the id received above.
    ASSERT_TRUE(Succeeds(db.mark_read(session, peer)));
    EXPECT_FALSE(allowed(session.generation, id));
    EXPECT_FALSE(presentable(id));
}

TEST_F(NotificationExports, TheConversationOnScreenIsNeitherAllowedNorPresentable) {
    const std::string id = receive(peer, "m1");
    context.visibility->show(peer);
    EXPECT_FALSE(allowed(session.generation, id));
    EXPECT_FALSE(presentable(id));
    // With another conversation on screen the same id is allowed again, so the refusal came from
    // the match with the sender and not from something being shown at all.
    context.visibility->show(key(3));
    EXPECT_TRUE(allowed(session.generation, id));
    EXPECT_TRUE(presentable(id));
}

TEST_F(NotificationExports, MalformedIdsAreRefusedBeforeTheStoreIsAsked) {
    // Rows that the store would allow, under ids the exports refuse.
    const std::string id = receive(peer, "m1");
    // 128 characters is the longest id accepted and 129 the first length refused, so this pair
    // pins both sides of the limit.
    const std::string longest(128, 'a');
    const std::string too_long(129, 'a');
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
    const std::string invalid = "ab\xff\xfe";
    RawDb raw(context.path);
    for (const std::string& other : {longest, too_long, std::string()}) {
        // Copies the row of the good notification and changes nothing but the id, so the id alone
        // can explain a refusal. The id with the invalid bytes gets no row.
        raw.exec("INSERT INTO notifications(id,peer,message_id,state) SELECT '" + other +
                 "',peer,message_id,state FROM notifications WHERE id='" + id + "'");
    }
    // Shows that a copied row is good enough for the store; without this, the refusals below could
    // be blamed on the copying.
    EXPECT_TRUE(allowed(session.generation, longest));

    // The visibility counts how often it is asked. If the count stands still over the refusals,
    // they were decided on the id alone.
    const int asked = context.visibility->questions();
    for (const std::string& refused : {too_long, std::string(), invalid}) {
        EXPECT_FALSE(allowed(session.generation, refused)) << refused.size();
        EXPECT_FALSE(presentable(refused)) << refused.size();
    }
    // A null pointer with a length of 5 must be refused without reading from it.
    EXPECT_FALSE(vesk_apple_notification_allowed(session.generation, nullptr, 5));
    EXPECT_FALSE(vesk_apple_notification_presentable(nullptr, 5));
    EXPECT_EQ(context.visibility->questions(), asked);
}

TEST_F(NotificationExports, TheBadgeCountIsTheStoresOrMinusOne) {
    EXPECT_EQ(vesk_apple_badge_count(), 0);
    receive(peer, "m1");
    receive(peer, "m2");
    receive(key(3), "m3");
    // The expected number comes from the store, so this test does not fix how a badge is counted,
    // only that the export passes it on. The check against zero keeps two empty answers from
    // counting as agreement.
    const auto expected = value_of(db.notification_badge());
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(vesk_apple_badge_count(), static_cast<std::int64_t>(expected));

    // The messages are still stored, but the store no longer gives a badge. The answer is -1 and
    // not 0, which lets the caller tell a failure from an empty badge.
    RawDb(context.path).set_meta("receptionReady", "false");
    EXPECT_EQ(vesk_apple_badge_count(), -1);
}

TEST_F(NotificationExports, AClickIsQueuedOnlyForAWellFormedId) {
    int calls = 0;
    ASSERT_TRUE(Succeeds(activations().listen([&calls] { ++calls; })));
    // Nothing left over from another test.
    (void)activations().take(db, session);
    const std::string id = receive(peer, "m1");

    for (const std::string& refused :
         {std::string(), std::string(129, 'a'), std::string("ab\xff"), std::string("a.b")}) {
        EXPECT_FALSE(activate(refused)) << refused;
    }
    EXPECT_FALSE(vesk_apple_notification_activate(nullptr, 3));
    EXPECT_EQ(calls, 0);
    // The refused ids left nothing waiting, so the destination found further down can only come
    // from the accepted click.
    EXPECT_EQ(value_of(activations().take(db, session)), std::nullopt);

    EXPECT_TRUE(activate(id));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value_of(activations().take(db, session)),
              NotificationDestination::conversation(peer));

    // A listener that throws: the click is kept, the answer is false.
    ASSERT_TRUE(Succeeds(activations().listen([] { throw std::runtime_error("listener"); })));
    EXPECT_FALSE(activate(id));
    // Replaces the throwing listener, since the queue outlives this test. A click is waiting, so
    // listen calls the new listener at once, hence one that does nothing.
    ASSERT_TRUE(Succeeds(activations().listen([] {})));
    EXPECT_EQ(value_of(activations().take(db, session)),
              NotificationDestination::conversation(peer));
}

TEST_F(NotificationExports, APermissionChangeReachesTheFirstRegisteredCallback) {
    int changes = 0;
    set_handler([&changes] { ++changes; });
    vesk_apple_notification_permission_changed();
    EXPECT_EQ(changes, 1);

    bool replaced = false;
    // A second registration is ignored: the next change takes the counter from 1 to 2 through the
    // first callback, and replaced stays false.
    AppleNotifications::on_permission_changed([&replaced] { replaced = true; });
    vesk_apple_notification_permission_changed();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(replaced);

    set_handler([] { throw std::runtime_error("callback"); });
    vesk_apple_notification_permission_changed();  // must not throw
}

TEST_F(NotificationExports, ASecondContextHasNoEffect) {
    store::testing::TempDir other_dir;
    const std::string other_path = other_dir.file("vesk-client.db");
    const store::Database other = store::testing::open_store(other_path);
    const store::Session other_session =
        store::testing::set_up(other_path, store::testing::Setup{.identity = key(5)});
    ASSERT_TRUE(Succeeds(other.receive(
        other_session, store::testing::received(peer, key(5), "x", "hi", json::Value(1)),
        std::nullopt)));
    AppleNotifications::register_context(other, std::make_shared<testing::TestVisibility>());
    // The registered store was just set up and has received nothing, so its badge is 0. Had the
    // second context taken over, the count would come from a store that holds a received message.
    EXPECT_EQ(vesk_apple_badge_count(), 0);
    store::release_keeper(other_path);
}

// Before the host registers anything: no store, no callback, but the
// activation queue exists. Run in a child process that starts afresh.
TEST(NotificationExportsBeforeRegistration, AnswerNothingUntilTheFirstContextIsRegistered) {
    // In this style GoogleTest starts the test program again for the child instead of only
    // forking, so the child does not inherit a context registered by an earlier test in this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failures = 0;
            const auto check = [&failures](bool held, const char* what) {
                // A failed GoogleTest expectation in the child would not reach the parent.
                // Failures are therefore printed and counted, and the count decides the exit code
                // the parent checks.
                if (!held) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    ++failures;
                }
            };
            check(desktop_context() == nullptr, "no context yet");
            check(!allowed(1, "abc"), "allowed without context");
            check(!presentable("abc"), "presentable without context");
            check(vesk_apple_badge_count() == -1, "badge without context");
            vesk_apple_notification_permission_changed();
            check(activate("abc"), "a click is queued before the host listens");

            {
                store::testing::TempDir first_dir;
                store::testing::TempDir second_dir;
                const std::string first = first_dir.file("vesk-client.db");
                const std::string second = second_dir.file("vesk-client.db");
                const store::Database first_db = store::testing::open_store(first);
                const store::Database second_db = store::testing::open_store(second);
                store::testing::set_up(first);
                const store::Session two = store::testing::set_up(second);
                (void)second_db.receive(
                    two, store::testing::received(key(2), two.identity, "x", "hi", json::Value(1)),
                    std::nullopt);
                const auto second_badge = second_db.notification_badge();
                check(second_badge && *second_badge > 0, "the second store has a badge");
                AppleNotifications::register_context(first_db, nullptr);
                AppleNotifications::register_context(second_db, nullptr);
                check(desktop_context() != nullptr && desktop_context()->database.path() == first,
                      "the first context stays");
                check(vesk_apple_badge_count() == 0, "the badge of the first store");
                store::release_keepers();
            }
            std::fflush(stderr);
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk_client_core::notifications::apple

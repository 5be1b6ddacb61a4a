// The repository lock: two commands of one process run one after the other
// and the second sees the first's change; a lock that another process holds
// makes commands wait without starving the host's other work; a lock file
// that cannot be opened fails the command, and the follow-ups still run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "host/native/bridge.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/host/support/repository_calls.hpp"
#include "tests/support/process_lock.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::native::commands {
namespace {

using namespace std::chrono_literals;
namespace json = vesk_client_core::json;
namespace store = vesk_client_core::store;
using testing::HostApp;
using vesk_client_core::test_support::ForeignLockHolder;

// Names no generation, because a store without a session lets createIdentity through without one.
// The identity it creates has generation 1, which the later commands of these tests expect.
const std::string create_one =
    R"({"command":{"operation":"createIdentity","seed":"one","origins":[]}})";

// Must match the path the host itself locks. The tests hold, watch or replace this very file, so
// with another suffix they would wait for a block that never comes.
std::string lock_file(const HostApp& host) {
    return host.db_path() + ".repository.lock";
}

// Each n gives a contact of its own, so that many calls leave as many rows: 0 gives id "c0" with
// key(100), 69 gives "c69" with key(169). The encryption key is the same for all.
std::string put_contact(int n) {
    return R"({"command":{"operation":"putContact","contact":{"id":"c)" + std::to_string(n) +
           R"(","identityPublicKey":")" + store::testing::key(100 + n) +
           R"(","encryptionPublicKey":")" + store::testing::key(8) +
           R"(","addedAt":1}},"expectedGeneration":1})";
}

TEST(RepositoryLock, CommandsOfOneProcessRunOneAfterTheOther) {
    HostApp host;
    ASSERT_EQ(host.call("native_repository", create_one).find("error"), std::string::npos);

    // The replacement stops while it writes the keys, holding the lock.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Only the first write may signal: a second set_value on the same promise would throw.
    std::atomic<bool> once{false};
    host.vault->on_write([&] {
        if (!once.exchange(true)) {
            entered.set_value();
            released.wait();
        }
    });
    host.start_call(
        "native_repository",
        R"({"command":{"operation":"createIdentity","seed":"two","origins":[]},"expectedGeneration":1})");
    // The snapshot may start only once the replacement is inside its write. Started earlier, it
    // could run first and succeed under generation 1.
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    host.start_call("native_repository",
                    R"({"command":{"operation":"snapshot"},"expectedGeneration":1})");
    // Releasing before a command is seen blocked would prove nothing: the snapshot might then
    // arrive after the lock was already free.
    ASSERT_TRUE(testing::wait_for_blocked_lock(lock_file(host)));
    release.set_value();

    // The two answers may arrive in either order, so they are searched for and not taken by
    // position.
    std::vector<std::string> answers = host.wait_answers(2);
    ASSERT_EQ(answers.size(), 2u);
    // The hook refers to locals that are destroyed before the host, so it is taken out while they
    // still live.
    host.vault->on_write(nullptr);
    // The snapshot ran after the replacement: its generation is gone.
    EXPECT_NE(std::find(answers.begin(), answers.end(), "error: identity changed"), answers.end());
    const auto created = std::find_if(answers.begin(), answers.end(), [](const std::string& a) {
        return a.find("\"generation\":2") != std::string::npos;
    });
    EXPECT_NE(created, answers.end());
}

TEST(RepositoryLock, AnotherProcessHoldingItStarvesNothingElse) {
    HostApp host;
    ASSERT_EQ(host.call("native_repository", create_one).find("error"), std::string::npos);
    auto window = host.main_window();
    window->mirror_visible(true);
    window->mirror_active(true);

    // Held by pointer so that the lock can be given up in the middle of the test.
    auto holder = std::make_unique<ForeignLockHolder>(lock_file(host));
    ASSERT_TRUE(holder->holding());
    // More waiting commands than the runtime has blocking threads (64).
    constexpr int waiting = 70;
    // These calls are only started. Waiting for an answer here would hang, since the lock is
    // released further down.
    for (int n = 0; n < waiting; ++n) {
        host.start_call("native_repository", put_contact(n));
    }
    ASSERT_TRUE(testing::wait_for_blocked_lock(lock_file(host)));

    // The bridge, the status computation, the keyring and the store still
    // answer while the repository commands wait.
    const std::string status = host.call("native_reception_status", R"({"expectedGeneration":1})");
    EXPECT_EQ(status.rfind("{\"state\":", 0), 0u) << status;
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
    EXPECT_EQ(host.call("native_visible_peer", R"({"peer":"p","expectedGeneration":1})"), "null");
    EXPECT_EQ(existing_bridge(host.handle())->visibility->visible_peer(), "p");
    // An error is good enough here: what counts is that an answer comes back while the lock is
    // held.
    EXPECT_EQ(host.call("native_send", R"({"peer":"p","content":"x","expectedGeneration":1})"),
              "error: invalid identity");
    // A wait of zero only collects what is already there, and none of the 70 commands may have
    // answered yet.
    EXPECT_TRUE(host.wait_answers(1, 0ms).empty());
    EXPECT_EQ(store::testing::RawDb(host.db_path()).count("contacts"), 0);

    holder.reset();
    const std::vector<std::string> answers = host.wait_answers(waiting);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(waiting));
    for (const std::string& answer : answers) {
        EXPECT_NE(answer.find("\"revision\""), std::string::npos) << answer;
    }
    EXPECT_EQ(store::testing::RawDb(host.db_path()).count("contacts"), waiting);
}

TEST(RepositoryLock, AnUnopenableLockFileFailsTheCommandButNotTheFollowUps) {
    HostApp host;
    ASSERT_EQ(host.call("native_repository", create_one).find("error"), std::string::npos);
    // A directory under the same name cannot be opened as a lock file, so the command fails before
    // its own work.
    std::filesystem::remove(lock_file(host));
    std::filesystem::create_directory(lock_file(host));
    testing::RecordingFollowUps follow_ups;
    EXPECT_EQ(testing::call_repository(
                  host, R"({"command":{"operation":"resetIdentity"},"expectedGeneration":1})",
                  follow_ups),
              "error: persistent storage failed");
    // "data" is among the steps because the failed reset left the session in place.
    EXPECT_EQ(follow_ups.steps(),
              (std::vector<std::string>{"restart", "refresh wake", "schedule", "data", "status"}));
    EXPECT_NE(existing_bridge(host.handle())->database.session().value(), std::nullopt);
    std::filesystem::remove(lock_file(host));
}

}  // namespace
}  // namespace client_lib::native::commands

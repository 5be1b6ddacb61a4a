/*
 * Pins how two file locks beside a store file behave: a pull lock, awaited within an operation's
 * budget and open to cancellation, and a repository lock, whose acquisition blocks the calling
 * thread until the holder lets go. The fixture supplies a runtime, a temporary directory and the
 * paths, and its helpers turn the awaited acquisition into a blocking call. Contention comes from
 * a second thread in this process or from a helper holding the file in another one. A lock lives
 * as long as the Result that carries it, so tests release it by leaving a scope or resetting an
 * optional.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/reception/run_lock.hpp"
#include "core/relay/transport.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/support/process_lock.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::run_lock {
namespace {

using namespace std::chrono_literals;
using store::testing::Fails;
using store::testing::Succeeds;
using store::testing::TempDir;
using transport::Operation;

// An operation of the budget made on the runtime's worker right before the
// acquisition, so that the budget is not spent waiting for a worker.
runtime::awaitable<Result<RunLock>> acquire_within(std::string path,
                                                   std::chrono::milliseconds budget) {
    // Being a local of the coroutine, the operation lives in its frame until the awaited
    // acquisition has finished.
    const Operation operation = Operation::with_budget(budget);
    co_return co_await RunLock::acquire_named(std::move(path), std::string(pull_suffix), operation);
}

class RunLockTest : public ::testing::Test {
  protected:
    // The caller makes the operation, so time spent reaching a worker counts against its budget.
    // Tests with tight budgets use acquire_within() instead.
    Result<RunLock> acquire(const Operation& operation, std::string_view suffix = pull_suffix) {
        return rt.block_on(RunLock::acquire_named(path, std::string(suffix), operation));
    }
    Result<RunLock> acquire_within(std::chrono::milliseconds budget) {
        return rt.block_on(run_lock::acquire_within(path, budget));
    }

    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
    TempDir dir;
    // Members are initialised in declaration order: path reads dir and pull_file reads path, so
    // these three must keep their order.
    std::string path = dir.file("vesk-client.db");
    std::string pull_file = path + std::string(pull_suffix);
};

TEST_F(RunLockTest, IsRunningNeverCreatesTheFileAndAcquiringDoes) {
    EXPECT_EQ(RunLock::is_running(path).value(), false);
    EXPECT_FALSE(std::filesystem::exists(pull_file));

    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the file mode expected below is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    {
        Result<RunLock> held = acquire(Operation::with_budget(30s));
        ASSERT_TRUE(Succeeds(held));
        struct stat info {};
        ASSERT_EQ(::stat(pull_file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(RunLock::is_running(path).value(), true);
        EXPECT_TRUE(test_support::locked_for_other_process(pull_file));
    }
    // Dropping the lock released it; the file stays.
    EXPECT_EQ(RunLock::is_running(path).value(), false);
    EXPECT_FALSE(test_support::locked_for_other_process(pull_file));
    EXPECT_TRUE(std::filesystem::exists(pull_file));
}

TEST_F(RunLockTest, SecondAcquisitionInTheProcessWaitsForTheFirst) {
    // Held in an optional so that reset() can release the lock in the middle of the test.
    std::optional<Result<RunLock>> first(acquire(Operation::with_budget(30s)));
    ASSERT_TRUE(Succeeds(*first));

    std::atomic<bool> finished{false};
    // Written by the waiter and read only after join(), which orders the two accesses. The flag
    // above is atomic because it is read while the waiter still runs.
    std::optional<Result<RunLock>> second;
    std::thread waiter([&] {
        second.emplace(acquire(Operation::with_budget(60s)));
        finished = true;
    });
    // Several tries of the second go by while the first holds the lock.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(finished.load());
    first.reset();
    waiter.join();
    ASSERT_TRUE(Succeeds(*second));
    EXPECT_EQ(RunLock::is_running(path).value(), true);
}

TEST_F(RunLockTest, LockBusyUntilTheDeadlineIsAlreadyRunning) {
    Result<RunLock> first = acquire(Operation::with_budget(30s));
    ASSERT_TRUE(Succeeds(first));
    // A lock still busy at the deadline gives AlreadyRunning. DeadlineReached is for an operation
    // that had expired before its first try, as the next test shows.
    EXPECT_TRUE(Fails(acquire_within(120ms), Error::AlreadyRunning));
    // Shorter than one retry interval: the deadline passes during the first
    // wait. (The first try still has to come within the budget: one open of
    // the existing lock file.)
    EXPECT_TRUE(Fails(acquire_within(20ms), Error::AlreadyRunning));
}

TEST_F(RunLockTest, OperationPastItsDeadlineNeverTriesTheLock) {
    // The lock is free here, so an acquisition that tried it would succeed.
    EXPECT_TRUE(Fails(acquire(Operation::with_budget(0ms)), Error::DeadlineReached));
    EXPECT_EQ(RunLock::is_running(path).value(), false);

    Operation cancelled = Operation::with_budget(30s);
    cancelled.token.cancel();
    EXPECT_TRUE(Fails(acquire(cancelled), Error::Cancelled));
}

TEST_F(RunLockTest, CancellationWhileWaitingEndsTheWait) {
    Result<RunLock> first = acquire(Operation::with_budget(30s));
    ASSERT_TRUE(Succeeds(first));
    const Operation operation = Operation::with_budget(60s);
    std::optional<Result<RunLock>> second;
    std::thread waiter([&] { second.emplace(acquire(operation)); });
    // If the waiter is slow to start, it meets a token that is already cancelled, which gives the
    // same error, so the outcome does not hang on this sleep.
    std::this_thread::sleep_for(100ms);
    operation.token.cancel();
    waiter.join();
    EXPECT_TRUE(Fails(*second, Error::Cancelled));
}

TEST_F(RunLockTest, LockHeldByAnotherProcess) {
    test_support::ForeignLockHolder holder(pull_file);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(RunLock::is_running(path).value(), true);
    EXPECT_TRUE(Fails(acquire_within(150ms), Error::AlreadyRunning));
    // Other suffixes are other locks.
    EXPECT_TRUE(Succeeds(acquire(Operation::with_budget(1s), notifications_suffix)));
    EXPECT_TRUE(Succeeds(RepositoryLock::acquire(path)));
}

TEST_F(RunLockTest, LockReleasedWhenTheOtherProcessEnds) {
    std::optional<test_support::ForeignLockHolder> holder(std::in_place, pull_file);
    ASSERT_TRUE(holder->holding());
    std::optional<Result<RunLock>> acquired;
    std::thread waiter([&] { acquired.emplace(acquire(Operation::with_budget(60s))); });
    std::this_thread::sleep_for(100ms);
    holder.reset();
    waiter.join();
    EXPECT_TRUE(Succeeds(*acquired));
}

TEST_F(RunLockTest, LockFileThatCannotBeOpenedIsStorageFailed) {
    // Directories in the places of both lock files make opening them fail, which also works for
    // root, whom file permissions would not stop.
    std::filesystem::create_directory(pull_file);
    std::filesystem::create_directory(path + std::string(repository_suffix));
    EXPECT_TRUE(Fails(RunLock::is_running(path), Error::StorageFailed));
    EXPECT_TRUE(Fails(acquire(Operation::with_budget(1s)), Error::StorageFailed));
    EXPECT_TRUE(Fails(RepositoryLock::acquire(path), Error::StorageFailed));

    // Without the parent directory there can be no lock file, so the query answers "not running",
    // while acquiring has to create the file and fails.
    const std::string missing_directory = dir.file("absent/vesk-client.db");
    EXPECT_EQ(RunLock::is_running(missing_directory).value(), false);
    EXPECT_TRUE(Fails(RepositoryLock::acquire(missing_directory), Error::StorageFailed));
}

TEST_F(RunLockTest, RepositoryLockWaitsForItsHolder) {
    std::optional<Result<RepositoryLock>> first(RepositoryLock::acquire(path));
    ASSERT_TRUE(Succeeds(*first));
    EXPECT_TRUE(test_support::locked_for_other_process(path + std::string(repository_suffix)));
    // The pull lock is a different file.
    EXPECT_EQ(RunLock::is_running(path).value(), false);

    std::atomic<bool> finished{false};
    std::optional<Result<RepositoryLock>> second;
    // This acquisition takes no operation, so no deadline or cancellation ends the wait: only
    // first.reset() below lets the thread finish.
    std::thread waiter([&] {
        second.emplace(RepositoryLock::acquire(path));
        finished = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(finished.load());
    first.reset();
    waiter.join();
    EXPECT_TRUE(Succeeds(*second));
}

}  // namespace
}  // namespace vesk_client_core::run_lock

/*
 * Checks how blocking work is moved off the runtime's workers onto a pool of threads and how its
 * result gets back to the waiting coroutine. A coroutine awaits run_blocking, the job runs on a
 * pool thread, and the coroutine resumes on the runtime with the value, with an error, or with
 * nothing if the job threw. The tests use latches and promises to hold jobs at known points, so
 * that cancellation, queueing and shutdown happen while a job is certainly running. The last two
 * use the pool directly, without a runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/relay/transport.hpp"

namespace vesk_client_core::runtime {
namespace {

using namespace std::chrono_literals;

// Jobs that each wait until `expected` of them run at the same time.
class Rendezvous {
  public:
    explicit Rendezvous(int expected) : expected_(expected) {}

    // True when all arrived within the time limit.
    bool arrive() {
        // Each arrival wakes the waiters, and the last one finds the count reached and does not
        // wait. If only two of 24 jobs could run at once, the first two would time out here and
        // return false.
        std::unique_lock lock(mutex_);
        ++arrived_;
        all_arrived_.notify_all();
        return all_arrived_.wait_for(lock, 60s, [&] { return arrived_ >= expected_; });
    }

  private:
    const int expected_;
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    // The count never goes down, so an object serves for one meeting only; a later arrival would
    // pass at once.
    int arrived_ = 0;
};

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheRuntimeWithTheResult) {
    Runtime rt(RuntimeOptions{.workers = 2});
    std::thread::id job_thread;
    std::thread::id resumed_thread;
    Runtime* job_runtime = nullptr;
    Runtime* resumed_runtime = nullptr;
    auto body = [&]() -> awaitable<std::optional<std::string>> {
        const std::thread::id before = std::this_thread::get_id();
        // The job writes plain variables that the coroutine reads after co_await. This needs no
        // lock because the coroutine resumes only once the job has ended.
        auto job = [&] {
            job_thread = std::this_thread::get_id();
            job_runtime = Runtime::current();
            return std::string("done");
        };
        auto result = co_await run_blocking(job);
        resumed_thread = std::this_thread::get_id();
        resumed_runtime = Runtime::current();
        EXPECT_NE(before, job_thread);
        co_return result;
    };
    EXPECT_EQ(rt.block_on(body()), std::optional<std::string>("done"));
    EXPECT_NE(job_thread, resumed_thread);
    // A pool thread belongs to the runtime for the purpose of Runtime::current, while the test's
    // own thread has none once block_on has returned.
    EXPECT_EQ(job_runtime, &rt);
    EXPECT_EQ(resumed_runtime, &rt);
    EXPECT_EQ(Runtime::current(), nullptr);
}

TEST(RunBlocking, AJobThatThrowsEndsWithoutAResult) {
    Runtime rt(RuntimeOptions{.workers = 2});
    auto throws = []() -> int { throw std::runtime_error("lost"); };
    EXPECT_EQ(rt.block_on(run_blocking(throws)), std::nullopt);

    // A job that returns a Result takes a fallback error, which stands in for a thrown exception.
    // Without one, as above, the exception shows as an empty optional.
    auto throws_instead_of_result = []() -> Result<int> { throw std::runtime_error("lost"); };
    EXPECT_EQ(
        rt.block_on(run_blocking(throws_instead_of_result, Error::SecretsUnavailable)).error(),
        Error::SecretsUnavailable);

    // An error the job returns itself passes through; the fallback must not hide it.
    auto fails = []() -> Result<int> { return Error::InvalidIdentity; };
    EXPECT_EQ(rt.block_on(run_blocking(fails, Error::SecretsUnavailable)).error(),
              Error::InvalidIdentity);
}

TEST(RunBlocking, ACancelledWaitReturnsAtOnceWhileTheJobFinishesDetached) {
    Runtime rt(RuntimeOptions{.workers = 2});
    const transport::Operation operation = transport::Operation::with_budget(60s);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> finished;
    std::future<std::string> job_result = finished.get_future();
    std::latch running(1);

    // The cancellation waits until the job is running, so it meets a job that can no longer be
    // taken out of a queue.
    std::thread canceller([&] {
        running.wait();
        operation.token.cancel();
    });
    // The job owns this data by moving it in, so it stays valid after the wait for the job has
    // been given up. This also requires run_blocking to accept a job that cannot be copied.
    auto data = std::make_unique<std::string>("owned by the job");
    const Result<int> result = rt.block_on(operation.run(run_blocking(
        [&running, released, &finished, data = std::move(data)]() -> Result<int> {
            running.count_down();
            released.wait();
            finished.set_value(*data);
            return 1;
        },
        Error::SecretsUnavailable)));
    canceller.join();
    EXPECT_EQ(result.error(), Error::Cancelled);
    // The job is still held at its wait, which shows that the cancelled call returned without it.
    EXPECT_EQ(job_result.wait_for(0s), std::future_status::timeout);

    // The job refers to locals of this test, so it is released and its result awaited before they
    // go out of scope.
    release.set_value();
    EXPECT_EQ(job_result.get(), "owned by the job");
}

// Runs detached, so the latch is shared, while the two raw pointers must outlive it. The countdown
// comes last and happens even if the job failed: whoever waits on the latch is never stuck and
// then sees the final count.
awaitable<void> arrive(Rendezvous* rendezvous, std::atomic<int>* together,
                       std::shared_ptr<std::latch> done) {
    auto job = [rendezvous] { return rendezvous->arrive(); };
    const auto arrived = co_await run_blocking(job);
    if (arrived.value_or(false)) {
        ++*together;
    }
    done->count_down();
}

awaitable<bool> all_arrive(int jobs, Rendezvous* rendezvous, std::atomic<int>* together) {
    auto done = std::make_shared<std::latch>(jobs);
    for (int i = 0; i < jobs; ++i) {
        spawn(arrive(rendezvous, together, done));
    }
    // The two workers stay free for other tasks meanwhile.
    (void)co_await sleep_for(1ms);
    // Waiting on a latch blocks a thread, so it must go to the pool as well. It can need one
    // thread on top of those of the jobs, 25 for 24 jobs.
    auto wait_for_all = [done] {
        done->wait();
        return true;
    };
    const auto finished = co_await run_blocking(std::move(wait_for_all));
    co_return finished.value_or(false);
}

// The jobs finish only if all 24 run at the same time. On the two workers alone, two would wait
// for the others until the time limit.
TEST(RunBlocking, LongBlockingJobsDoNotStarveEachOtherOrTheWorkers) {
    Runtime rt(RuntimeOptions{.workers = 2});
    constexpr int jobs = 24;
    Rendezvous rendezvous(jobs);
    std::atomic<int> together{0};
    EXPECT_TRUE(rt.block_on(all_arrive(jobs, &rendezvous, &together)));
    EXPECT_EQ(together.load(), jobs);
}

TEST(BlockingPool, IdleThreadsEnd) {
    BlockingPool pool(8, 20ms);
    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    ran.get_future().wait();
    const auto limit = std::chrono::steady_clock::now() + 30s;
    // A thread ends some time after its 20 ms of idleness, so the count is polled, with a generous
    // limit to keep a failure from hanging the test.
    while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPool, BeyondItsLimitJobsQueueAndShutdownDropsThem) {
    BlockingPool pool(2, 10s);
    std::latch started(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    auto queued_data = std::make_shared<int>(3);
    for (int i = 0; i < 2; ++i) {
        pool.submit([&, released] {
            started.count_down();
            released.wait();
            ++finished;
        });
    }
    // Both permitted threads are now occupied, so the next job has to queue.
    started.wait();
    std::atomic<bool> queued_ran{false};
    pool.submit([&queued_ran, queued_data] { queued_ran = true; });
    EXPECT_EQ(pool.thread_count(), 2u);
    // One reference is held here and one by the queued job. The count thereby tells later whether
    // the job object was destroyed.
    EXPECT_EQ(queued_data.use_count(), 2);

    // Shutdown waits for running jobs, and those wait for this release. It must come from another
    // thread, or the two would wait for each other.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release.set_value();
    });
    pool.shutdown();
    releaser.join();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(queued_data.use_count(), 1);
    // Whether the queued job ran depends on whether a slot freed before the
    // shutdown began; either way it is gone now. After shutdown nothing runs.
    std::atomic<bool> late_ran{false};
    pool.submit([&] { late_ran = true; });
    EXPECT_FALSE(late_ran.load());
    EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace vesk_client_core::runtime

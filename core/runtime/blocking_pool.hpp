#pragma once

// Threads for work that blocks: store transactions, lock waits, keyring calls,
// name lookups, notification submits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk_client_core::runtime {

// A move-only callable without arguments or result.
class Job {
  public:
    Job() = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Job> && std::is_invocable_v<F&>) Job(F f)
        : body_(std::make_unique<Body<F>>(std::move(f))) {}

    explicit operator bool() const noexcept { return body_ != nullptr; }
    void operator()() { body_->run(); }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Body final : Base {
        explicit Body(F f) : f(std::move(f)) {}
        void run() override { f(); }
        F f;
    };
    std::unique_ptr<Base> body_;
};

// A pool that grows on demand: a job starts at once on an idle thread or on a
// new one, so jobs that block for seconds never hold up the others. Only when
// max_threads are busy do jobs queue. A thread idle for keep_alive ends.
class BlockingPool {
  public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive,
                 std::function<void()> on_thread_start = {});
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // shutdown().
    ~BlockingPool();

    // Runs the job on a pool thread. An exception that leaves the job ends the
    // process. After shutdown the job is dropped without running.
    void submit(Job job);

    // Drops the jobs that have not started and waits for the running ones.
    void shutdown();

    // Threads alive now, busy or idle.
    std::size_t thread_count() const;

  private:
    void work(std::uint64_t id);
    void join_exited();

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    const std::function<void()> on_thread_start_;

    mutable std::mutex mutex_;
    std::condition_variable work_available_;
    std::condition_variable thread_ended_;
    std::deque<Job> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::thread> threads_;
    // Threads that have left their loop and wait to be joined.
    std::vector<std::thread> exited_;
};

}  // namespace vesk_client_core::runtime

/*
 * Runs blocking jobs on threads started as needed. submit queues a job and wakes or starts a
 * thread; work drains the queue, idles, and on leaving moves its own handle to exited_, since a
 * thread cannot join itself. The next submit or shutdown joins those handles. One mutex guards the
 * queue, the counters and both thread collections, and jobs run and are destroyed outside it.
 */
#include "core/runtime/blocking_pool.hpp"

namespace vesk_client_core::runtime {

namespace {

void run_job(Job& job) noexcept {
    job();
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive,
                           std::function<void()> on_thread_start)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      keep_alive_(keep_alive),
      on_thread_start_(std::move(on_thread_start)) {}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::submit(Job job) {
    join_exited();
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        return;  // the job is dropped here, outside the lock
    }
    queue_.push_back(std::move(job));
    // Every queued job either has an idle thread of its own or gets a new one.
    if (queue_.size() <= idle_) {
        // A notified thread counts as idle until it holds the lock again, hence the comparison
        // with the queue: with one idle thread and two quick submits, the second sees 2 > 1 and
        // starts a thread.
        work_available_.notify_one();
    } else if (threads_.size() < max_threads_) {
        const std::uint64_t id = next_id_++;
        threads_.emplace(id, std::thread([this, id] { work(id); }));
    }
}

void BlockingPool::work(std::uint64_t id) {
    if (on_thread_start_) {
        on_thread_start_();
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!queue_.empty() && !stopping_) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_job(job);
            // Destroys the job's captures before locking, as their destructors may call into the
            // pool.
            job = Job();
            lock.lock();
        }
        if (stopping_) {
            break;
        }
        ++idle_;
        const bool woken = work_available_.wait_for(lock, keep_alive_,
                                                    [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woken) {
            break;
        }
    }
    auto self = threads_.find(id);
    exited_.push_back(std::move(self->second));
    threads_.erase(self);
    thread_ended_.notify_all();
}

void BlockingPool::join_exited() {
    std::vector<std::thread> exited;
    {
        std::lock_guard lock(mutex_);
        exited.swap(exited_);
    }
    // Joined without the mutex, which an exiting thread may still hold after handing over its
    // handle.
    for (std::thread& thread : exited) {
        thread.join();
    }
}

void BlockingPool::shutdown() {
    std::deque<Job> dropped;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        work_available_.notify_all();
        thread_ended_.wait(lock, [&] { return threads_.empty(); });
    }
    dropped.clear();
    join_exited();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace vesk_client_core::runtime

/*
 * Runs posted jobs on one worker thread, which ends only when it is asked to stop and nothing is
 * queued. The mutex is released while a job runs, so a job can itself post.
 */
#include "platform/serial_queue.hpp"

namespace vesk_platform {

// thread_ is declared last, so the lock, deque and flags exist before run uses them.
SerialQueue::SerialQueue() : thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    finish();
}

void SerialQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(lock_);
        if (finished_) {
            return;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialQueue::finish() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    // A thread can be joined only once, yet the destructor calls finish again.
    std::call_once(joined_, [this] { thread_.join(); });
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                // Set under the lock that saw the deque empty, so no accepted job is left behind.
                finished_ = true;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A failed job has no one to report to; the queue goes on.
        }
    }
}

}  // namespace vesk_platform

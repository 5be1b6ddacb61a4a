#pragma once

// A thread of the layer's own that runs jobs one at a time, in the order they
// were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk_platform {

class SerialQueue {
  public:
    SerialQueue();
    // Finishes, unless that was done already.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues the job; once the queue has finished, drops it.
    void post(std::function<void()> job);
    // Runs every job still queued, including the jobs those post, and stops
    // the thread. Not from a job of the queue.
    void finish();

  private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool finished_ = false;
    std::once_flag joined_;
    std::thread thread_;
};

}  // namespace vesk_platform

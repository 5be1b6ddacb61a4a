#pragma once

// A thread of the layer's own that runs a GLib main context. D-Bus replies,
// signals and method calls are dispatched in the context that was the
// thread-default one when they were started or subscribed, so everything the
// layer starts on the bus is started from jobs on this thread.

#include <glib.h>

#include <functional>
#include <thread>

namespace vesk_platform {

class LoopThread {
  public:
    LoopThread();
    // Stops the loop after the jobs already posted and joins the thread.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Runs the job on the loop thread, after the jobs posted before it.
    void post(std::function<void()> job);
    // Runs the job on the loop thread and waits until it is done; runs it at
    // once when called on the loop thread.
    void run(const std::function<void()>& job);

    bool on_loop_thread() const noexcept;

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace vesk_platform

#include "platform/loop_thread.hpp"

#include <future>
#include <memory>

namespace vesk_platform {
namespace {

gboolean run_job(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        // A failed job has no one to report to; the loop goes on.
    }
    return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

LoopThread::LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

LoopThread::~LoopThread() {
    // Quitting from a job of the loop itself: a quit before the loop runs
    // would be lost.
    GMainLoop* loop = loop_;
    post([loop] { g_main_loop_quit(loop); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void LoopThread::post(std::function<void()> job) {
    auto held = std::make_unique<std::function<void()>>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_job, held.release(), delete_job);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void LoopThread::run(const std::function<void()>& job) {
    if (on_loop_thread()) {
        job();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([&job, done] {
        try {
            job();
        } catch (...) {
        }
        done->set_value();
    });
    finished.wait();
}

bool LoopThread::on_loop_thread() const noexcept {
    return std::this_thread::get_id() == thread_.get_id();
}

}  // namespace vesk_platform

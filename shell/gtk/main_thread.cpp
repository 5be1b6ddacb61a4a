#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>
#include <utility>

namespace vesk_shell::gtk {
namespace {

// Static initialisers run on the main thread, before main.
const std::thread::id main_thread_id = std::this_thread::get_id();
std::atomic<bool> loop_closed{false};

gboolean run_once(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    if (!loop_closed.load(std::memory_order_acquire)) {
        (*work)();
    }
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool on_main_thread() noexcept {
    return std::this_thread::get_id() == main_thread_id;
}

bool post_to_main(std::function<void()> work) {
    if (!work || loop_closed.load(std::memory_order_acquire)) {
        return false;
    }
    // The default main context is thread-safe: adding a source from any
    // thread wakes the loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                    delete_work);
    return true;
}

void close_main_loop() noexcept {
    loop_closed.store(true, std::memory_order_release);
}

}  // namespace vesk_shell::gtk

#pragma once

// The GTK main loop as seen from other threads: work posted here runs on the
// main thread, in order, until the loop has ended; afterwards posting is
// refused. Nothing else in this library touches GTK off the main thread.

#include <functional>

namespace vesk_shell::gtk {

// Whether the calling thread is the process's main thread (the one that ran
// the static initialisers and runs the loop).
bool on_main_thread() noexcept;

// Queues the work for the main loop; any thread. False, dropping the work,
// once the loop has ended.
bool post_to_main(std::function<void()> work);

// Refuses every later post. On the main thread, when the loop has ended.
void close_main_loop() noexcept;

}  // namespace vesk_shell::gtk

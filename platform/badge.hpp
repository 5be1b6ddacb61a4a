#pragma once

// The launcher badge: the number of unread messages on the program's icon,
// recomputed on a serial thread of the layer's own. A cycle reads the core's
// count, shows it, and reads it again: refresh requests that arrive during a
// cycle cost one more cycle at most, and a count that changed during a cycle
// is caught by the second reading.

#include <cstdint>
#include <memory>

#include "platform/serial_queue.hpp"

namespace vesk_platform {

class Badge {
  public:
    // The process's badge, created on first use.
    static std::shared_ptr<Badge> shared();
    // Finishes the badge's queued work and drops it; the next shared() starts
    // afresh. A refresh asked of it later, by a thread that still holds it,
    // does nothing.
    static void stop();

    // Asks for a recount; returns at once.
    void refresh();

  private:
    // The steps of a cycle, each a job of the queue, so that refresh requests
    // arriving meanwhile are seen while the cycle is active.
    void on_refresh();
    void start_cycle();
    void show_count();
    void finish_cycle(std::int64_t shown);
    void drain();

    // Read and written on the queue's thread only.
    bool active_ = false;
    bool dirty_ = false;
    // Last member: its thread stops before the rest goes.
    SerialQueue queue_;
};

}  // namespace vesk_platform

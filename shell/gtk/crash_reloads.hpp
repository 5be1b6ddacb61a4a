#pragma once

// When a view is reloaded after its web process crashed: at most `limit`
// reloads within any span of `span`. The crash after that gives up for good:
// a page that keeps crashing its process would otherwise keep the machine
// busy for nothing, and a blank window is the honest outcome then.

#include <chrono>
#include <cstddef>
#include <deque>

namespace vesk_shell::gtk {

class CrashReloads {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        reload,    // reload the view
        give_up,   // the limit is reached: say so once, leave the window as it is
        given_up,  // the limit was reached earlier: nothing more
    };

    // Three reloads a minute.
    CrashReloads() noexcept = default;
    CrashReloads(std::size_t limit, Clock::duration span) noexcept : limit_(limit), span_(span) {}

    Verdict crashed(Clock::time_point now);

  private:
    std::size_t limit_ = 3;
    Clock::duration span_ = std::chrono::minutes(1);
    std::deque<Clock::time_point> reloads_;
    bool given_up_ = false;
};

}  // namespace vesk_shell::gtk

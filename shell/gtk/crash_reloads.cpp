/*
 * Decides after a crash whether the view may reload, from the times of the reloads already
 * granted.
 */
#include "shell/gtk/crash_reloads.hpp"

namespace vesk_shell::gtk {

CrashReloads::Verdict CrashReloads::crashed(Clock::time_point now) {
    if (given_up_) {
        return Verdict::given_up;
    }
    // With the defaults, crashes at 0, 10 and 20 s reload; a fourth at 30 s gives up, while at 60
    // s the first has expired and it reloads.
    while (!reloads_.empty() && now - reloads_.front() >= span_) {
        reloads_.pop_front();
    }
    if (reloads_.size() >= limit_) {
        given_up_ = true;
        return Verdict::give_up;
    }
    reloads_.push_back(now);
    return Verdict::reload;
}

}  // namespace vesk_shell::gtk

#include "platform/badge.hpp"

#include <mutex>

#include "platform/boundary.h"
#include "platform/session.hpp"

namespace vesk_platform {
namespace {

std::mutex shared_lock;
std::shared_ptr<Badge> shared_badge;

}  // namespace

std::shared_ptr<Badge> Badge::shared() {
    std::lock_guard lock(shared_lock);
    if (!shared_badge) {
        shared_badge = std::make_shared<Badge>();
    }
    return shared_badge;
}

void Badge::stop() {
    std::shared_ptr<Badge> stopping;
    {
        std::lock_guard lock(shared_lock);
        stopping = std::move(shared_badge);
    }
    // Here, whoever else still holds it: its cycles use the session, which is
    // closed next, and must not connect afresh after that.
    if (stopping) {
        stopping->queue_.finish();
    }
}

void Badge::refresh() {
    queue_.post([this] { on_refresh(); });
}

void Badge::on_refresh() {
    dirty_ = true;
    if (active_) {
        // The cycle in flight picks the request up when it ends.
        return;
    }
    start_cycle();
}

void Badge::start_cycle() {
    active_ = true;
    dirty_ = false;
    queue_.post([this] { show_count(); });
}

void Badge::show_count() {
    std::int64_t count = vesk_apple_badge_count();
    if (count < 0) {
        // No count to tell: the badge stays as it was.
        active_ = false;
        drain();
        return;
    }
    if (std::shared_ptr<Session> session = Session::get()) {
        session->launcher().show(session->connection(), count);
    }
    queue_.post([this, count] { finish_cycle(count); });
}

void Badge::finish_cycle(std::int64_t shown) {
    active_ = false;
    std::int64_t count = vesk_apple_badge_count();
    if (count >= 0 && count != shown) {
        dirty_ = true;
    }
    drain();
}

void Badge::drain() {
    if (!active_ && dirty_) {
        start_cycle();
    }
}

}  // namespace vesk_platform

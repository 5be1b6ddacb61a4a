#include "platform/notification_map.hpp"

namespace vesk_platform {

NotificationMap::Begun NotificationMap::begin(const std::string& id) {
    std::lock_guard lock(lock_);
    auto [it, inserted] = entries_.try_emplace(id, Entry{era_, std::nullopt, false});
    if (inserted) {
        return {State::Absent, era_};
    }
    return {it->second.server_id ? State::Shown : State::Adding, it->second.era};
}

void NotificationMap::abandon(const std::string& id, std::uint64_t era) {
    std::lock_guard lock(lock_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.era == era && !it->second.server_id) {
        entries_.erase(it);
    }
}

NotificationMap::Completion NotificationMap::complete(const std::string& id, std::uint64_t era,
                                                      std::uint32_t server_id) {
    std::lock_guard lock(lock_);
    if (era != era_) {
        return Completion::Stale;
    }
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.withdrawn || it->second.server_id) {
        if (it != entries_.end() && !it->second.server_id) {
            entries_.erase(it);
        }
        return Completion::Withdrawn;
    }
    // A server id handed out again: an older entry with it is stale.
    if (auto stale = by_server_id_.find(server_id); stale != by_server_id_.end()) {
        entries_.erase(stale->second);
        by_server_id_.erase(stale);
    }
    it->second.server_id = server_id;
    by_server_id_.emplace(server_id, id);
    return Completion::Entered;
}

std::optional<std::uint32_t> NotificationMap::withdraw(std::string_view id) {
    std::lock_guard lock(lock_);
    auto it = entries_.find(std::string(id));
    if (it == entries_.end()) {
        return std::nullopt;
    }
    if (!it->second.server_id) {
        it->second.withdrawn = true;
        return std::nullopt;
    }
    std::uint32_t server_id = *it->second.server_id;
    by_server_id_.erase(server_id);
    entries_.erase(it);
    return server_id;
}

std::optional<std::string> NotificationMap::ours(std::uint32_t server_id) const {
    std::lock_guard lock(lock_);
    auto it = by_server_id_.find(server_id);
    if (it == by_server_id_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void NotificationMap::closed(std::uint32_t server_id) {
    std::lock_guard lock(lock_);
    auto it = by_server_id_.find(server_id);
    if (it == by_server_id_.end()) {
        return;
    }
    entries_.erase(it->second);
    by_server_id_.erase(it);
}

void NotificationMap::forget_all() {
    std::lock_guard lock(lock_);
    ++era_;
    entries_.clear();
    by_server_id_.clear();
}

}  // namespace vesk_platform

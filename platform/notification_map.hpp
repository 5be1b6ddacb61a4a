#pragma once

// The notifications this run of the program has shown: our ids and the ids
// the notification server gave them. The freedesktop service keeps no list
// that could be asked for them, so this map stands in for it. It lives in
// memory only: notifications shown by an earlier run cannot be withdrawn.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesk_platform {

class NotificationMap {
  public:
    enum class State { Absent, Adding, Shown };

    // The id's state; an absent id is marked as being added.
    State begin(const std::string& id);
    // Drops the mark of an id being added (the request was not sent or failed).
    void abandon(const std::string& id);
    // Enters the server's id for an id being added. False, with the entry
    // dropped, when a withdrawal was asked for meanwhile.
    bool complete(const std::string& id, std::uint32_t server_id);
    // Withdraws an id: the server's id to close when it was shown. An id being
    // added is closed as soon as its server id arrives.
    std::optional<std::uint32_t> withdraw(std::string_view id);
    // Our id for a server id.
    std::optional<std::string> ours(std::uint32_t server_id) const;
    // The server closed a notification.
    void closed(std::uint32_t server_id);

  private:
    struct Entry {
        std::optional<std::uint32_t> server_id;
        bool withdrawn = false;
    };

    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::uint32_t, std::string> by_server_id_;
};

}  // namespace vesk_platform

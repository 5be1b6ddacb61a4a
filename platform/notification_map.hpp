#pragma once

// The notifications this run of the program has shown: our ids and the ids
// the notification server gave them. The freedesktop service keeps no list
// that could be asked for them, so this map stands in for it. It lives in
// memory only: notifications shown by an earlier run, or by a notification
// server that has gone since, cannot be withdrawn.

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
    enum class Completion {
        // The server's id is entered.
        Entered,
        // A withdrawal was asked for meanwhile: close it on the server.
        Withdrawn,
        // Sent to a notification server that has gone: nothing to enter or
        // close.
        Stale,
    };

    struct Begun {
        State state;
        // The server the request for an absent id goes to, as counted by
        // forget_all(); handed back with its answer.
        std::uint64_t era;
    };

    // The id's state; an absent id is marked as being added.
    Begun begin(const std::string& id);
    // Drops the mark of an id being added (the request was not sent or failed).
    void abandon(const std::string& id, std::uint64_t era);
    // Enters the server's id for an id being added.
    Completion complete(const std::string& id, std::uint64_t era, std::uint32_t server_id);
    // Withdraws an id: the server's id to close when it was shown. An id being
    // added is closed as soon as its server id arrives.
    std::optional<std::uint32_t> withdraw(std::string_view id);
    // Our id for a server id.
    std::optional<std::string> ours(std::uint32_t server_id) const;
    // The server closed a notification.
    void closed(std::uint32_t server_id);
    // Another notification server took over, whose ids mean other
    // notifications: forgets every entry, and every answer still to come.
    void forget_all();

  private:
    struct Entry {
        std::uint64_t era;
        std::optional<std::uint32_t> server_id;
        bool withdrawn = false;
    };

    mutable std::mutex lock_;
    std::uint64_t era_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::uint32_t, std::string> by_server_id_;
};

}  // namespace vesk_platform

#pragma once

// The modules every application has: "app" (its version) and "event" (the
// page's listen and unlisten bookkeeping).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/core/command.hpp"

namespace vesk_shell::modules {

// "version" → the package version text.
Module app();

// The shell's side of the page's listeners: which ids listen to which event,
// and in the page of which window. The page keeps the handlers; an id is
// handed out once, and unlisten forgets it. A page that loads anew has lost
// its handlers, and with them its ids: they are forgotten too.
class EventListeners {
  public:
    std::uint64_t listen(std::string window_label, std::string event);
    void unlisten(std::string_view event, std::uint64_t id);
    void forget_window(std::string_view window_label);
    std::size_t size() const;

  private:
    struct Listener {
        std::string window_label;
        std::string event;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
};

// "listen" {event} → a new integer id; "unlisten" {event, id} → null. A new
// load of a window's page forgets that page's ids.
Module event(std::shared_ptr<EventListeners> listeners);

}  // namespace vesk_shell::modules

#pragma once

// Which conversation the user has on screen.

#include <optional>
#include <string>

namespace vesk_client_core::reception {

// Held as a shared, thread-safe object and asked anew at every use, so a
// conversation opened or closed meanwhile is seen at the next call.
class Visibility {
  public:
    virtual ~Visibility() = default;

    // The identity public key of the peer whose conversation is on screen, or
    // nothing. Never fails: an implementation that cannot tell answers nothing.
    virtual std::optional<std::string> visible_peer() const = 0;
};

}  // namespace vesk_client_core::reception

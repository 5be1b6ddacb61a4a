#pragma once

// Where a click on a notification leads, and the queue that carries a click
// from the platform layer's thread to the host: it keeps the id of the last
// clicked notification, tells the host's listener that one waits, and resolves
// it to a destination when the web interface asks.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/json.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::notification_activation {

// The longest notification id, in bytes, that the core takes from the platform
// layer: the queue's ids and those the layer asks about.
inline constexpr std::size_t max_id_bytes = 128;

// The home screen (no peer) or the conversation with a peer.
struct NotificationDestination {
    std::optional<std::string> peer;

    static NotificationDestination home() { return {}; }
    static NotificationDestination conversation(std::string peer) { return {std::move(peer)}; }

    // {"kind":"home"} or {"kind":"conversation","peer":...}.
    json::Value to_value() const;

    friend bool operator==(const NotificationDestination&,
                           const NotificationDestination&) = default;
};

// At most one waiting id (a newer click replaces an older one not yet taken)
// and at most one listener. The two locks are never held together and the
// listener is always called with neither held, so it may call take or queue.
class ActivationQueue {
  public:
    using Listener = std::function<void()>;

    // Keeps the id (1 to 128 bytes of A-Z, a-z, 0-9, "-", "_"; otherwise
    // InvalidEncoding and nothing changes) and calls the listener, if any. An
    // exception thrown by the listener reaches the caller.
    Result<void> queue(std::string_view id);

    // The destination of the waiting id, which is then cleared; nothing when
    // none waits. The session is checked first; a store failure keeps the id.
    Result<std::optional<NotificationDestination>> take(const store::Database& store,
                                                        const store::Session& session);

    // Replaces the listener and calls it once at once when an id is already
    // waiting, so that a click before the host was ready is not lost.
    Result<void> listen(Listener listener);

  private:
    std::mutex listener_lock_;
    std::shared_ptr<const Listener> listener_;
    std::mutex pending_lock_;
    std::optional<std::string> pending_;
};

// Whether the id may be held by the queue: 1 to 128 bytes, each one of A-Z,
// a-z, 0-9, "-" and "_".
bool valid_activation_id(std::string_view id) noexcept;

// The process-wide queue; it exists from program start.
ActivationQueue& activations();

}  // namespace vesk_client_core::notification_activation

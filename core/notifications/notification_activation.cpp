/*
 * Carries the id of a clicked notification from the thread that delivers it to the host that asks
 * where it leads. queue stores a checked id and then calls the listener; take turns the id into a
 * destination through the store and clears it. queue writes the id before it reads the listener,
 * while listen writes the listener before it looks for an id, so when the two cross at least one
 * of them makes the call. Both may make it, so a call does not promise that an id still waits.
 */
#include "core/notifications/notification_activation.hpp"

#include <system_error>
#include <utility>

namespace vesk_client_core::notification_activation {

namespace {

bool id_byte(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A lock of the queue; a mutex that cannot be locked is a storage failure, as
// every other failure of the queue's own state.
Result<std::unique_lock<std::mutex>> lock(std::mutex& mutex) {
    try {
        return std::unique_lock<std::mutex>(mutex);
    } catch (const std::system_error&) {
        return Error::StorageFailed;
    }
}

}  // namespace

json::Value NotificationDestination::to_value() const {
    json::Object out;
    if (peer) {
        out.append("kind", "conversation");
        out.append("peer", *peer);
    } else {
        out.append("kind", "home");
    }
    return json::Value(std::move(out));
}

bool valid_activation_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > max_id_bytes) {
        return false;
    }
    for (const char c : id) {
        if (!id_byte(c)) {
            return false;
        }
    }
    return true;
}

Result<void> ActivationQueue::queue(std::string_view id) {
    if (!valid_activation_id(id)) {
        return Error::InvalidEncoding;
    }
    {
        VESK_TRY_ASSIGN(const auto held, lock(pending_lock_));
        pending_ = std::string(id);
    }
    // Copying the shared pointer keeps the function alive while it runs, even if listen replaces
    // it meanwhile.
    std::shared_ptr<const Listener> listener;
    {
        VESK_TRY_ASSIGN(const auto held, lock(listener_lock_));
        listener = listener_;
    }
    if (listener && *listener) {
        (*listener)();
    }
    return ok();
}

Result<std::optional<NotificationDestination>> ActivationQueue::take(
    const store::Database& store, const store::Session& session) {
    // Held until the id is cleared, so a click that arrives during the lookup is stored after the
    // reset instead of being wiped by it.
    VESK_TRY_ASSIGN(const auto held, lock(pending_lock_));
    VESK_TRY(store.check_session(session));
    if (!pending_) {
        return std::optional<NotificationDestination>();
    }
    VESK_TRY_ASSIGN(std::optional<std::string> peer, store.notification_peer(session, *pending_));
    // Reached only after a successful lookup; an id without a peer is spent too and leads home.
    pending_.reset();
    if (peer) {
        return std::optional(NotificationDestination::conversation(std::move(*peer)));
    }
    return std::optional(NotificationDestination::home());
}

Result<void> ActivationQueue::listen(Listener listener) {
    auto shared = std::make_shared<const Listener>(std::move(listener));
    {
        VESK_TRY_ASSIGN(const auto held, lock(listener_lock_));
        listener_ = shared;
    }
    bool waiting = false;
    {
        VESK_TRY_ASSIGN(const auto held, lock(pending_lock_));
        waiting = pending_.has_value();
    }
    if (waiting && *shared) {
        (*shared)();
    }
    return ok();
}

ActivationQueue& activations() {
    // Never destroyed: the platform layer may deliver a click on its own
    // thread while the process ends.
    static ActivationQueue* const queue = new ActivationQueue();
    return *queue;
}

}  // namespace vesk_client_core::notification_activation

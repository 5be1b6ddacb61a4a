/*
 * Turns a notification destination into JSON; a peer that is set, even to an empty string, makes
 * it a conversation.
 */
#include "core/notification_activation.hpp"

namespace vesk_client_core::notification_activation {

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

}  // namespace vesk_client_core::notification_activation

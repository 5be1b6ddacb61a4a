/*
 * Builds the JSON that reports background reception: an event becomes an object tagged by its
 * "type", and a status becomes text through its record traits.
 */
#include "core/value/reception_status.hpp"

namespace vesk_client_core::reception_status {

json::Value ReceptionEvent::to_value() const {
    json::Object out;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, StatusChanged>) {
                out.append("type", "status-changed");
                out.append("status", json::to_value(e.status));
            } else if constexpr (std::is_same_v<E, MessagesChanged>) {
                out.append("type", "messages-changed");
                out.append("revision", e.revision);
            } else {
                // Takes whatever alternative is left, so a new one with a revision member would
                // also be written as unread-changed.
                out.append("type", "unread-changed");
                out.append("revision", e.revision);
            }
        },
        event);
    return json::Value(std::move(out));
}

// Absent times and detail code come out as null, since no field is marked omitted_when_absent.
json::Parsed<std::string> status_text(const ReceptionStatus& status) {
    return json::to_text(status);
}

}  // namespace vesk_client_core::reception_status

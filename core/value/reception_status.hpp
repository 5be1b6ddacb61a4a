#pragma once

// The state of background reception as the web interface sees it, and the
// events that tell it that shown data changed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/value/permission.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::reception_status {

enum class ReceptionState : std::uint8_t {
    Idle = 0,
    Running = 1,
    Scheduled = 2,
    Paused = 3,
    Unavailable = 4,
};

enum class BackgroundAvailability : std::uint8_t {
    Available = 0,
    Disabled = 1,
    SystemRestricted = 2,
    Unavailable = 3,
};

struct ReceptionStatus {
    ReceptionState state = ReceptionState::Paused;
    BackgroundAvailability background_availability = BackgroundAvailability::Unavailable;
    notifications::Permission notification_permission = notifications::Permission::NotRequested;
    std::optional<std::uint64_t> last_attempt_at;
    std::optional<std::uint64_t> last_success_at;
    std::optional<std::string> detail_code;

    friend bool operator==(const ReceptionStatus&, const ReceptionStatus&) = default;
};

// A change event: the status changed, or the messages or unread counts changed
// at a revision of the store.
struct ReceptionEvent {
    struct StatusChanged {
        ReceptionStatus status;
    };
    struct MessagesChanged {
        std::uint64_t revision = 0;
    };
    struct UnreadChanged {
        std::uint64_t revision = 0;
    };
    std::variant<StatusChanged, MessagesChanged, UnreadChanged> event;

    static ReceptionEvent status_changed(ReceptionStatus status) {
        return ReceptionEvent{StatusChanged{std::move(status)}};
    }
    static ReceptionEvent messages_changed(std::uint64_t revision) {
        return ReceptionEvent{MessagesChanged{revision}};
    }
    static ReceptionEvent unread_changed(std::uint64_t revision) {
        return ReceptionEvent{UnreadChanged{revision}};
    }

    // {"type": ..., then the variant's member}.
    json::Value to_value() const;
};

// The JSON text of a status, as the status command answers it.
json::Parsed<std::string> status_text(const ReceptionStatus& status);

}  // namespace vesk_client_core::reception_status

namespace vesk_client_core::json {

template <>
struct EnumTraits<reception_status::ReceptionState> {
    static constexpr std::array<std::string_view, 5> names{"idle", "running", "scheduled", "paused",
                                                           "unavailable"};
};

template <>
struct EnumTraits<reception_status::BackgroundAvailability> {
    static constexpr std::array<std::string_view, 4> names{"available", "disabled",
                                                           "system-restricted", "unavailable"};
};

template <>
struct RecordTraits<reception_status::ReceptionStatus> {
    using R = reception_status::ReceptionStatus;
    static constexpr std::string_view name = "struct ReceptionStatus";
    static constexpr auto fields = std::make_tuple(
        field("state", &R::state), field("backgroundAvailability", &R::background_availability),
        field("notificationPermission", &R::notification_permission),
        field("lastAttemptAt", &R::last_attempt_at), field("lastSuccessAt", &R::last_success_at),
        field("detailCode", &R::detail_code));
};

}  // namespace vesk_client_core::json

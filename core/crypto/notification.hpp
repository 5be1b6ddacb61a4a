#pragma once

// The text of one local notification: what the user sees, chosen by the
// notification content level, and the group that keeps one conversation's
// notifications together.

#include <optional>
#include <string>
#include <string_view>

#include "core/value/model.hpp"

namespace vesk_client_core::notifications {

struct Notification {
    std::string id;
    std::string group;  // 43 characters of unpadded base64url
    std::string title;
    std::string body;

    // Never fails. The preview shows the message only together with a usable
    // (non-blank) contact name.
    static Notification prepare(std::string id, std::string_view account, std::string_view peer,
                                std::optional<std::string_view> name, std::string_view preview,
                                model::NotificationContent level);
};

// The request hash of ["vesk-conversation", account, peer].
std::string conversation_group(std::string_view account, std::string_view peer);

// The text without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// The first `count` Unicode scalar values of a UTF-8 text (all of it when shorter).
std::string_view first_scalars(std::string_view text, std::size_t count) noexcept;

}  // namespace vesk_client_core::notifications

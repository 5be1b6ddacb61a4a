#pragma once

// The notification payload that the core hands to the layer: a JSON object
// with the members "id", "group", "title", "body" (strings) and "generation"
// (an unsigned 64-bit integer). Other members are ignored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_platform {

inline constexpr std::size_t max_payload_size = 65536;
inline constexpr std::size_t max_identifier_size = 128;

struct NotificationPayload {
    std::string id;
    std::string group;
    std::string title;
    std::string body;
    std::uint64_t generation = 0;
};

// Whether a text is 1 to max_identifier_size bytes of UTF-8 without NUL (a
// D-Bus string cannot carry one).
bool valid_identifier(std::string_view text) noexcept;

// Reads a payload of 1 to max_payload_size bytes; nothing when it is out of
// bounds, malformed, lacks a member, has a member of the wrong type, or its id
// or group is not a valid identifier.
std::optional<NotificationPayload> read_payload(const std::uint8_t* data, std::size_t size);

}  // namespace vesk_platform

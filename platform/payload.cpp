/*
 * Turns the raw bytes of a notification into a NotificationPayload, or into nothing at the first
 * check that fails. Size is checked before parsing, the object's shape next and the two
 * identifiers last, so each step can rely on the ones before it.
 */
#include "platform/payload.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace vesk_platform {
namespace {

// The pointer reaches into the object, so it holds only while that object lives unchanged.
const std::string* string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// The limit counts bytes, not characters: 64 two-byte letters fit, 65 do not.
bool valid_identifier(std::string_view text) noexcept {
    return !text.empty() && text.size() <= max_identifier_size &&
           g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::optional<NotificationPayload> read_payload(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 1 || size > max_payload_size) {
        return std::nullopt;
    }
    // Without exceptions: malformed text, trailing bytes after the value and
    // strings that are not UTF-8 give a discarded value.
    const char* text = reinterpret_cast<const char*>(data);
    nlohmann::json parsed = nlohmann::json::parse(text, text + size, nullptr, false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    const std::string* id = string_member(parsed, "id");
    const std::string* group = string_member(parsed, "group");
    const std::string* title = string_member(parsed, "title");
    const std::string* body = string_member(parsed, "body");
    auto generation = parsed.find("generation");
    // A generation of -1 or 1.0 parses as another number type and is refused, so the get below
    // never converts.
    if (id == nullptr || group == nullptr || title == nullptr || body == nullptr ||
        generation == parsed.end() || !generation->is_number_unsigned()) {
        return std::nullopt;
    }
    if (!valid_identifier(*id) || !valid_identifier(*group)) {
        return std::nullopt;
    }
    // Copies the strings, as the pointers die with parsed.
    return NotificationPayload{*id, *group, *title, *body, generation->get<std::uint64_t>()};
}

}  // namespace vesk_platform

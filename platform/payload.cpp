#include "platform/payload.hpp"

#include <glib.h>

#include "core/value/json.hpp"

namespace vesk_platform {
namespace json = vesk_client_core::json;

namespace {

const std::string* string_member(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

}  // namespace

bool valid_identifier(std::string_view text) noexcept {
    return !text.empty() && text.size() <= max_identifier_size &&
           g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::optional<NotificationPayload> read_payload(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 1 || size > max_payload_size) {
        return std::nullopt;
    }
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const json::Object& object = parsed->as_object();
    const std::string* id = string_member(object, "id");
    const std::string* group = string_member(object, "group");
    const std::string* title = string_member(object, "title");
    const std::string* body = string_member(object, "body");
    const json::Value* generation = object.find("generation");
    if (id == nullptr || group == nullptr || title == nullptr || body == nullptr ||
        generation == nullptr || !generation->is_unsigned()) {
        return std::nullopt;
    }
    if (!valid_identifier(*id) || !valid_identifier(*group)) {
        return std::nullopt;
    }
    return NotificationPayload{*id, *group, *title, *body, generation->as_unsigned()};
}

}  // namespace vesk_platform

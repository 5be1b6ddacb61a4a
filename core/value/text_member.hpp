#pragma once

// The text members of JSON objects.

#include <string>
#include <string_view>

#include "core/value/json.hpp"

namespace vesk_client_core::json {

// The member of an object that is a JSON text; null when the value is not an
// object or the member is absent or not a text.
inline const std::string* text_member(const Value& value, std::string_view name) noexcept {
    if (!value.is_object()) {
        return nullptr;
    }
    const Value* member = value.as_object().find(name);
    return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace vesk_client_core::json

#include "shell/core/arguments.hpp"

#include <sodium.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace vesk_shell {

namespace {

template <class T>
json::Parsed<T> read_integer(const json::Value& v, std::string_view expected) {
    // Each integer kind is compared in its own 64-bit type before the cast, so no value wraps. For
    // u16, 70000 is above 65535 and -1 is below 0, and both end as an invalid value.
    if (v.is_unsigned() &&
        v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(v.as_unsigned());
    }
    if (v.is_signed() &&
        v.as_signed() >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        v.as_signed() <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(v.as_signed());
    }
    if (v.is_integer()) {
        return json::invalid_value(v, expected);
    }
    // Anything that is not an integer gets the type error, unlike an integer that is merely out of
    // range.
    return json::invalid_type(v, expected);
}

}  // namespace

json::Parsed<std::uint16_t> ArgumentReader<std::uint16_t>::read(const json::Value& v) {
    return read_integer<std::uint16_t>(v, "u16");
}

json::Parsed<std::int32_t> ArgumentReader<std::int32_t>::read(const json::Value& v) {
    return read_integer<std::int32_t>(v, "i32");
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key);
    text.append("` for command `");
    text.append(command);
    text.append("`: ");
    text.append(reason);
    return text;
}

std::string missing_key_text(std::string_view key, std::string_view command) {
    // The names appear twice in the full text: key id of command open gives "invalid args `id` for
    // command `open`: command open missing required key id".
    std::string reason = "command ";
    reason.append(command);
    reason.append(" missing required key ");
    reason.append(key);
    return invalid_args_text(key, command, reason);
}

namespace {

vesk_client_core::Result<Arguments, Failure> from_parsed(std::string command,
                                                         json::Parsed<json::Value> parsed) {
    if (!parsed) {
        return Failure{"invalid args for command `" + command + "`: " + parsed.error().message};
    }
    json::Value value = std::move(parsed).value();
    if (value.is_null()) {
        return Arguments(std::move(command), json::Object());
    }
    if (!value.is_object()) {
        return Failure{"invalid args for command `" + command +
                       "`: " + json::invalid_type(value, "a map").message};
    }
    return Arguments(std::move(command), std::move(value.as_object()));
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void wipe_value(json::Value& value) noexcept {
    if (value.is_string()) {
        if (!std::as_const(value).as_string().empty()) {
            std::string& text = value.as_string();
            sodium_memzero(text.data(), text.size());
        }
    } else if (value.is_array()) {
        for (json::Value& element : value.as_array()) {
            wipe_value(element);
        }
    } else if (value.is_object()) {
        for (json::Member& member : value.as_object().members()) {
            wipe_value(member.value);
        }
    }
}

}  // namespace

vesk_client_core::Result<Arguments, Failure> Arguments::parse(std::string command,
                                                              std::string_view json_text) {
    if (blank(json_text)) {
        return Arguments(std::move(command), json::Object());
    }
    auto parsed = json::parse(json_text);
    return from_parsed(std::move(command), std::move(parsed));
}

vesk_client_core::Result<Arguments, Failure> Arguments::parse_in_place(
    std::string command, const std::string& json_text) {
    if (blank(json_text)) {
        return Arguments(std::move(command), json::Object());
    }
    auto parsed = json::parse(json_text);
    return from_parsed(std::move(command), std::move(parsed));
}

void Arguments::wipe() noexcept {
    for (json::Member& member : object_.members()) {
        wipe_value(member.value);
    }
}

}  // namespace vesk_shell

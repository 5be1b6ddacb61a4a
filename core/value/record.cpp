/*
 * Reads single JSON values into plain C++ types and words the errors for those that do not fit.
 * The record and enumeration templates call these readers and message builders, so that the
 * templates hold only the code that depends on the type. A reader checks the kind first, then the
 * range, and returns either the value or an error that describes what was found. Nothing here
 * keeps state between calls.
 */
#include "core/value/record.hpp"

#include <limits>

namespace vesk_client_core::json {

namespace {

// A text as a quoted literal with the escapes of a debug rendering.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // Other control bytes and the bytes of multi-byte characters pass unchanged, so the
            // result suits a message but is not a strict JSON string.
            default:
                out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string backquoted(std::string_view text) {
    std::string out = "`";
    out.append(text);
    out.push_back('`');
    return out;
}

// The wording follows the count: two names give "`a` or `b`", three give "one of `a`, `b`, `c`".
// The empty case comes first because names[0] may be read only when count is at least 1.
std::string one_of(const std::string_view* names, std::size_t count) {
    if (count == 0) {
        return "there are no variants";
    }
    if (count == 1) {
        return backquoted(names[0]);
    }
    if (count == 2) {
        return backquoted(names[0]) + " or " + backquoted(names[1]);
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += backquoted(names[i]);
    }
    return out;
}

}  // namespace

// Strings are shown in full, while an array or object gives only its kind, whatever it holds.
std::string describe(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Unsigned:
            return "integer `" + std::to_string(value.as_unsigned()) + "`";
        case Value::Kind::Signed:
            return "integer `" + std::to_string(value.as_signed()) + "`";
        case Value::Kind::Double: {
            // A number that is not finite has no JSON text: nan, inf or -inf.
            const Parsed<std::string> text = write(value);
            return "floating point `" + (text ? *text : std::to_string(value.as_double())) + "`";
        }
        case Value::Kind::String:
            return "string " + quoted(value.as_string());
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "value";
}

// For a value of the wrong kind. invalid_value is for the right kind with unusable content: -1
// read as u64 gives "invalid value: integer `-1`, expected u64".
JsonError invalid_type(const Value& found, std::string_view expected) {
    return JsonError{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

JsonError invalid_value(const Value& found, std::string_view expected) {
    return JsonError{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

// The record reader passes the index it could not fill: an array of two good elements for a record
// of six members gives "invalid length 2, expected ... with 6 elements".
JsonError invalid_length(std::size_t found, std::string_view expected) {
    return JsonError{"invalid length " + std::to_string(found) + ", expected " +
                     std::string(expected)};
}

JsonError missing_field(std::string_view name) {
    return JsonError{"missing field " + backquoted(name)};
}

JsonError duplicate_field(std::string_view name) {
    return JsonError{"duplicate field " + backquoted(name)};
}

JsonError unknown_field(std::string_view name, const std::string_view* names, std::size_t count) {
    return JsonError{"unknown field " + backquoted(name) + ", expected " + one_of(names, count)};
}

JsonError unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
    return JsonError{"unknown variant " + backquoted(name) + ", expected " + one_of(names, count)};
}

std::string detail::record_with_elements(std::string_view record_name, std::size_t count) {
    return std::string(record_name) + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

// The payload points into v and is not a copy, so v must outlive the returned Variant. A null
// payload pointer marks the string form, which differs from a pointer to a JSON null.
Parsed<detail::Variant> detail::variant_of(const Value& v) {
    if (v.is_string()) {
        return Variant{v.as_string(), nullptr};
    }
    if (v.is_object()) {
        const Object& object = v.as_object();
        // Repeated keys are merged into one member, so the size alone would accept {"granted":
        // null, "granted": null}. This check also guarantees that front() has a member to return.
        if (object.size() != 1 || !object.repeated_keys().empty()) {
            return invalid_value(v, "map with a single key");
        }
        const Member& only = object.members().front();
        return Variant{only.key, &only.value};
    }
    return invalid_type(v, "string or map");
}

// Both "granted" and {"granted": null} pass; {"granted": 1} fails with "invalid type: integer `1`,
// expected unit".
Result<void, JsonError> detail::unit_payload(const Variant& variant) {
    if (variant.payload != nullptr && !variant.payload->is_null()) {
        return invalid_type(*variant.payload, "unit");
    }
    return {};
}

Parsed<std::string> Codec<std::string>::read(const Value& v) {
    if (!v.is_string()) {
        return invalid_type(v, "a string");
    }
    return v.as_string();
}

// The text is copied out of the tape, so the result does not depend on the tape's lifetime. Only
// the error path needs a json::Value, made by conversion for the message.
Parsed<std::string> Codec<std::string>::read(const detail::TapeValue& v) {
    if (!v.is_string()) {
        return invalid_type(v, "a string");
    }
    return std::string(v.string());
}

// The kind is checked before anything is moved, so the error can still describe v. After success
// the text in v is moved from.
Parsed<std::string> Codec<std::string>::read(Value&& v) {
    if (!v.is_string()) {
        return invalid_type(v, "a string");
    }
    return std::move(v.as_string());
}

Parsed<bool> Codec<bool>::read(const Value& v) {
    if (!v.is_bool()) {
        return invalid_type(v, "a boolean");
    }
    return v.as_bool();
}

namespace {

// An integer that is not negative, whichever integer kind holds it.
std::optional<std::uint64_t> non_negative(const Value& v) {
    if (v.is_unsigned()) {
        return v.as_unsigned();
    }
    // The sign test must come before the cast, which would turn -1 into 18446744073709551615.
    if (v.is_signed() && v.as_signed() >= 0) {
        return static_cast<std::uint64_t>(v.as_signed());
    }
    return std::nullopt;
}

}  // namespace

Parsed<std::uint64_t> Codec<std::uint64_t>::read(const Value& v) {
    if (auto n = non_negative(v)) {
        return *n;
    }
    // A signed value that gets this far is negative: right kind, wrong range.
    if (v.is_signed()) {
        return invalid_value(v, "u64");
    }
    return invalid_type(v, "u64");
}

Parsed<std::uint32_t> Codec<std::uint32_t>::read(const Value& v) {
    // n is tested before it is dereferenced, and the limit is compared in 64 bits before
    // narrowing. 4294967295 is accepted; 4294967296 falls through to the range error instead of
    // wrapping to 0.
    if (auto n = non_negative(v); n && *n <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(*n);
    }
    // Covers negative integers as well as those that are too large; anything that is not an
    // integer gets the type error below.
    if (v.is_integer()) {
        return invalid_value(v, "u32");
    }
    return invalid_type(v, "u32");
}

Parsed<double> Codec<double>::read(const Value& v) {
    if (!v.is_number()) {
        return invalid_type(v, "f64");
    }
    return v.number_as_double();
}

}  // namespace vesk_client_core::json

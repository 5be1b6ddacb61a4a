#pragma once

// Declarative JSON forms of records. A record type R gets its JSON reader and
// writer by specialising RecordTraits<R> with its name and a tuple of fields in
// member order; enumerations by specialising EnumTraits<E> with their names.
//
// Reading accepts the object form (members in any order, unknown members
// skipped unless the record denies them, a repeated own member refused, a
// missing required member refused, null for an optional member meaning absent)
// and the array form (exactly one element per member, in member order). The
// writer emits every member in order, absent optionals as null, except fields
// marked to be left out when absent. Messages follow the usual wording of
// serde-style readers, which the host passes on for command arguments.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_tape.hpp"

namespace vesk_client_core::json {

// ---------------------------------------------------------------------------
// Messages

// How a reader message names the value it found ("integer `5`", "map", ...).
std::string describe(const Value& value);
JsonError invalid_type(const Value& found, std::string_view expected);
JsonError invalid_value(const Value& found, std::string_view expected);
JsonError invalid_length(std::size_t found, std::string_view expected);
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);
JsonError unknown_field(std::string_view name, const std::string_view* names, std::size_t count);
JsonError unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);

// ---------------------------------------------------------------------------
// Codecs of member types

// A codec reads a member type from a JSON value and writes it as one. Reading
// from a value that is given up (an rvalue) moves its texts and values out
// instead of copying them; a record read from text is read from the parser's
// tape (detail::TapeValue, which converts to a json::Value where a codec needs
// one). A type that only reads (a secret kept in wiping storage) has no write,
// and no record holding it can be written.
template <class T>
struct Codec;

template <class T>
concept Readable = requires(const Value& v) {
    { Codec<T>::read(v) } -> std::same_as<Parsed<T>>;
};

template <class T>
concept Writable = requires(const T& t) {
    { Codec<T>::write(t) } -> std::same_as<Value>;
};

template <class T>
concept HasCodec = Readable<T> && Writable<T>;

namespace detail {
// An element of the value V: moved out when V is given up, borrowed otherwise.
template <class V, class X>
constexpr decltype(auto) like(X& x) noexcept {
    if constexpr (std::is_lvalue_reference_v<V>) {
        return std::as_const(x);
    } else {
        return std::move(x);
    }
}

template <class V>
concept JsonValue = std::same_as<std::remove_cvref_t<V>, Value>;

// A json::Value or a value on a parser's tape.
template <class V>
concept JsonSource = JsonValue<V> || std::same_as<std::remove_cvref_t<V>, TapeValue>;
}  // namespace detail

template <>
struct Codec<std::string> {
    static Parsed<std::string> read(const Value& v);
    static Parsed<std::string> read(Value&& v);
    static Parsed<std::string> read(const detail::TapeValue& v);
    static Value write(const std::string& s) { return Value(s); }
};

template <>
struct Codec<bool> {
    static Parsed<bool> read(const Value& v);
    static Value write(bool b) { return Value(b); }
};

template <>
struct Codec<std::uint64_t> {
    static Parsed<std::uint64_t> read(const Value& v);
    static Value write(std::uint64_t n) { return Value(n); }
};

template <>
struct Codec<std::uint32_t> {
    static Parsed<std::uint32_t> read(const Value& v);
    static Value write(std::uint32_t n) { return Value(n); }
};

template <>
struct Codec<double> {
    static Parsed<double> read(const Value& v);
    static Value write(double x) { return Value(x); }
};

template <>
struct Codec<Value> {
    static Parsed<Value> read(const Value& v) { return v; }
    static Parsed<Value> read(Value&& v) { return std::move(v); }
    static Value write(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
    template <detail::JsonSource V>
    static Parsed<std::optional<T>> read(V&& v) {
        if (v.is_null()) {
            return std::optional<T>();
        }
        auto inner = Codec<T>::read(std::forward<V>(v));
        if (!inner) {
            return std::move(inner).error();
        }
        return std::optional<T>(std::move(inner).value());
    }
    static Value write(const std::optional<T>& o) requires Writable<T> {
        return o ? Codec<T>::write(*o) : Value();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    template <detail::JsonSource V>
    static Parsed<std::vector<T>> read(V&& v) {
        if (!v.is_array()) {
            return invalid_type(v, "a sequence");
        }
        std::vector<T> out;
        auto&& elements = v.as_array();
        out.reserve(elements.size());
        for (auto&& element : elements) {
            auto item = Codec<T>::read(detail::like<V>(element));
            if (!item) {
                return std::move(item).error();
            }
            out.push_back(std::move(item).value());
        }
        return out;
    }
    static Value write(const std::vector<T>& list) requires Writable<T> {
        Array out;
        out.reserve(list.size());
        for (const T& item : list) {
            out.push_back(Codec<T>::write(item));
        }
        return Value(std::move(out));
    }
};

// A map keyed by text, written in ascending byte order of its keys; a key
// that the text repeats keeps its later value (read from the merged value, so
// that only the value kept is read).
template <class T>
struct Codec<std::map<std::string, T>> {
    static Parsed<std::map<std::string, T>> read(const detail::TapeValue& v) {
        return read(Value(v));
    }
    template <detail::JsonValue V>
    static Parsed<std::map<std::string, T>> read(V&& v) {
        if (!v.is_object()) {
            return invalid_type(v, "a map");
        }
        std::map<std::string, T> out;
        for (auto& m : v.as_object().members()) {
            auto item = Codec<T>::read(detail::like<V>(m.value));
            if (!item) {
                return std::move(item).error();
            }
            out.insert_or_assign(detail::like<V>(m.key), std::move(item).value());
        }
        return out;
    }
    static Value write(const std::map<std::string, T>& map) requires Writable<T> {
        Object out;
        for (const auto& [key, item] : map) {
            out.append(key, Codec<T>::write(item));
        }
        return Value(std::move(out));
    }
};

// ---------------------------------------------------------------------------
// Enumerations without payload

// Specialise with `static constexpr std::array<std::string_view, N> names`
// (index order) and `static constexpr std::string_view name` (the type's name).
template <class E>
struct EnumTraits;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
    EnumTraits<E>::names;
};

template <NamedEnum E>
constexpr std::string_view name_of(E value) noexcept {
    const auto index = static_cast<std::size_t>(value);
    return index < EnumTraits<E>::names.size() ? EnumTraits<E>::names[index] : std::string_view();
}

// The value whose name is exactly the text, if any.
template <NamedEnum E>
constexpr std::optional<E> from_name(std::string_view text) noexcept {
    const auto& names = EnumTraits<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

namespace detail {
// An enumeration value as given: its name, and the value of the one-member
// object form (null for the string form).
struct Variant {
    std::string_view name;
    const Value* payload = nullptr;
};

// The variant of a string or of an object with exactly one member; an error
// for any other value.
Parsed<Variant> variant_of(const Value& v);

// Success when the object form's value is null (or there is none).
Result<void, JsonError> unit_payload(const Variant& variant);
}  // namespace detail

template <NamedEnum E>
struct Codec<E> {
    // The name is checked before the value of the object form.
    static Parsed<E> read(const Value& v) {
        auto variant = detail::variant_of(v);
        if (!variant) {
            return std::move(variant).error();
        }
        const auto e = from_name<E>(variant->name);
        if (!e) {
            const auto& names = EnumTraits<E>::names;
            return unknown_variant(variant->name, names.data(), names.size());
        }
        auto unit = detail::unit_payload(*variant);
        if (!unit) {
            return std::move(unit).error();
        }
        return *e;
    }
    static Value write(E e) { return Value(std::string(name_of(e))); }
};

// ---------------------------------------------------------------------------
// Records

template <class R, class T>
struct Field {
    std::string_view name;
    T R::*member;
    // Leave the member out of the written object when it is absent (optional only).
    bool omit_when_absent = false;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
    return Field<R, T>{name, member, false};
}

template <class R, class T>
constexpr Field<R, T> omitted_when_absent(std::string_view name, T R::*member) {
    return Field<R, T>{name, member, true};
}

// Specialise with `static constexpr std::string_view name` ("struct Contact"),
// `static constexpr auto fields` (a tuple of Field) and optionally
// `static constexpr bool deny_unknown = true`.
template <class R>
struct RecordTraits;

template <class R>
concept Record = requires {
    RecordTraits<R>::fields;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R>
constexpr bool denies_unknown() {
    if constexpr (requires { RecordTraits<R>::deny_unknown; }) {
        return RecordTraits<R>::deny_unknown;
    } else {
        return false;
    }
}

template <class R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;
}

template <class R>
constexpr auto field_names() {
    return std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
        RecordTraits<R>::fields);
}

template <class R, class T, class V>
Result<void, JsonError> read_field(const Field<R, T>& f, V&& v, R& record) {
    if constexpr (std::is_same_v<T, std::string> &&
                  std::is_same_v<std::remove_cvref_t<V>, TapeValue>) {
        // A text member straight from the tape into the record.
        if (!v.is_string()) {
            return invalid_type(v, "a string");
        }
        (record.*(f.member)).assign(v.string());
        return {};
    }
    auto value = Codec<T>::read(std::forward<V>(v));
    if (!value) {
        return std::move(value).error();
    }
    record.*(f.member) = std::move(value).value();
    return {};
}

// Reads the member with the given field index (from the one value, which only
// the matching field takes).
template <class R, class V, std::size_t... I>
Result<void, JsonError> read_indexed(std::size_t index, V&& v, R& record,
                                     std::index_sequence<I...>) {
    Result<void, JsonError> result;
    ((index == I ? (void)(result = read_field(std::get<I>(RecordTraits<R>::fields),
                                              std::forward<V>(v), record))
                 : (void)0),
     ...);
    return result;
}

template <class R>
constexpr bool fields_writable() {
    return std::apply(
        [](const auto&... f) {
            return (Writable<std::remove_cvref_t<decltype(std::declval<const R&>().*(f.member))>> &&
                    ...);
        },
        RecordTraits<R>::fields);
}

template <class R, std::size_t... I>
bool field_is_optional(std::size_t index, std::index_sequence<I...>) {
    bool optional = false;
    ((index == I ? (void)(optional = IsOptional<std::remove_cvref_t<
                              decltype(std::declval<R>().*
                                       (std::get<I>(RecordTraits<R>::fields).member))>>::value)
                 : (void)0),
     ...);
    return optional;
}

std::string record_with_elements(std::string_view record_name, std::size_t count);

}  // namespace detail

template <Record R>
struct Codec<R> {
    template <detail::JsonSource V>
    static Parsed<R> read(V&& v) {
        constexpr std::size_t count = detail::field_count<R>();
        constexpr auto names = detail::field_names<R>();
        static_assert(std::ranges::none_of(names, &std::string_view::empty),
                      "every member has a name");
        using Indices = std::make_index_sequence<count>;
        R record{};
        if (v.is_object()) {
            // On a tape, a repeated key comes each time it is given: the
            // members that the checks below reach are the same as in the
            // merged value (a repeated own member is refused at its first
            // place, a repeated other member is skipped each time).
            auto&& object = v.as_object();
            std::array<bool, count> seen{};
            for (auto&& m : object.members()) {
                const std::string_view key = m.key;
                std::size_t index = count;
                for (std::size_t i = 0; i < count; ++i) {
                    // No member name is empty: the first byte sorts most out.
                    if (names[i].size() == key.size() && names[i][0] == key[0] && names[i] == key) {
                        index = i;
                        break;
                    }
                }
                if (index == count) {
                    if constexpr (detail::denies_unknown<R>()) {
                        return unknown_field(m.key, names.data(), names.size());
                    }
                    continue;
                }
                if (object.repeated(m.key)) {
                    return duplicate_field(m.key);
                }
                auto read =
                    detail::read_indexed(index, detail::like<V>(m.value), record, Indices{});
                if (!read) {
                    return std::move(read).error();
                }
                seen[index] = true;
            }
            for (std::size_t i = 0; i < count; ++i) {
                if (!seen[i] && !detail::field_is_optional<R>(i, Indices{})) {
                    return missing_field(names[i]);
                }
            }
            return record;
        }
        if (v.is_array()) {
            // Elements are read in order, so a bad element before the end is
            // reported before a missing one; extra elements fail last.
            auto&& elements = v.as_array();
            auto element = elements.begin();
            for (std::size_t i = 0; i < count; ++i, ++element) {
                if (element == elements.end()) {
                    return invalid_length(
                        i, detail::record_with_elements(RecordTraits<R>::name, count));
                }
                auto&& item = *element;
                auto read = detail::read_indexed(i, detail::like<V>(item), record, Indices{});
                if (!read) {
                    return std::move(read).error();
                }
            }
            if (element != elements.end()) {
                return invalid_length(elements.size(), "fewer elements in array");
            }
            return record;
        }
        return invalid_type(v, RecordTraits<R>::name);
    }

    static Value write(const R& record) requires(detail::fields_writable<R>()) {
        Object out;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& member = record.*(f.member);
                        using T = std::remove_cvref_t<decltype(member)>;
                        if constexpr (detail::IsOptional<T>::value) {
                            if (f.omit_when_absent && !member) {
                                return;
                            }
                        }
                        out.append(std::string(f.name), Codec<T>::write(member));
                    }(),
                    ...);
            },
            RecordTraits<R>::fields);
        return Value(std::move(out));
    }
};

// ---------------------------------------------------------------------------
// Entry points

template <Readable T>
Parsed<T> from_value(const Value& v) {
    return Codec<T>::read(v);
}

// Reads T from a value that is given up: its texts and values are moved into
// the record, not copied.
template <Readable T>
Parsed<T> from_value(Value&& v) {
    return Codec<T>::read(std::move(v));
}

namespace detail {
inline bool has_read_padding(const std::string& text) noexcept {
    return text.capacity() - text.size() >= read_padding;
}
template <class Text>
bool has_read_padding(const Text&) noexcept {
    return false;
}
}  // namespace detail

// Reads a whole JSON text as T; anything but whitespace after the value fails.
// The record is read from the parser's tape, without a json::Value tree in
// between; a text that the first reader leaves to the fallback is read into a
// value that is then given up to the record. A std::string with read_padding
// bytes of spare capacity is read in place.
template <Readable T, class Text>
requires std::convertible_to<const Text&, std::string_view> Parsed<T> from_text(const Text& text) {
    const std::string_view view(text);
    Parsed<T> read = JsonError{};
    if (detail::read_on_tape(
            view, detail::has_read_padding(text),
            [&read](const detail::TapeValue& root) { read = Codec<T>::read(root); })) {
        return read;
    }
    auto value = detail::parse_fallback(view);
    if (!value) {
        return std::move(value).error();
    }
    return Codec<T>::read(std::move(*value));
}

template <Writable T>
Value to_value(const T& t) {
    return Codec<T>::write(t);
}

// The compact JSON text of a record or value; a number that is not finite has
// no text and is refused.
template <Writable T>
Parsed<std::string> to_text(const T& t) {
    return write(Codec<T>::write(t));
}

}  // namespace vesk_client_core::json

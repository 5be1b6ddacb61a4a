#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/value/result.hpp"

// JSON values as the core holds them: every number keeps its kind (non-negative
// integer, negative integer, floating point), object members keep their
// insertion order, and an object read from text remembers which of its keys
// the text repeated.
namespace vesk_client_core::json {

// A failure to read or write JSON, with a reader's message. Inside the core it
// becomes InvalidEncoding; the host shows the message for command arguments.
struct JsonError {
    std::string message;
};

inline Error convert_error(const JsonError&) noexcept {
    return Error::InvalidEncoding;
}

template <class T>
using Parsed = Result<T, JsonError>;

class Value;
struct Member;
using Array = std::vector<Value>;

// The special members are defined in json.cpp and size() below Member, which
// must be complete for them.
class Object {
  public:
    Object() noexcept;
    Object(std::initializer_list<Member> members);
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    const std::vector<Member>& members() const noexcept { return members_; }
    std::vector<Member>& members() noexcept { return members_; }
    std::size_t size() const noexcept;
    bool empty() const noexcept;

    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;

    // Sets a member: a new key goes last, an existing key keeps its place and
    // takes the new value.
    void set(std::string key, Value value);
    // Appends a member whose key the caller knows to be new.
    void append(std::string key, Value value);

    // Whether the text this object was read from gave the key more than once.
    bool repeated(std::string_view key) const noexcept;
    const std::vector<std::string>& repeated_keys() const noexcept { return repeated_; }
    void mark_repeated(std::string key);

    // Merges the members that share a key, as reading text does: the member
    // keeps the place of the key's first appearance and the value of its last,
    // and the key is listed in repeated_keys(). O(n log n) in the member count.
    void merge_repeated_keys();

  private:
    std::vector<Member> members_;
    std::vector<std::string> repeated_;
};

class Value {
  public:
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : data_(b) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
        Value(I number)
    noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (number < 0) {
                data_ = static_cast<std::int64_t>(number);
                return;
            }
        }
        data_ = static_cast<std::uint64_t>(number);
    }
    Value(double number) noexcept : data_(number) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(std::string_view text) : data_(std::string(text)) {}
    Value(std::string text) noexcept : data_(std::move(text)) {}
    Value(json::Array elements) noexcept : data_(std::move(elements)) {}
    Value(json::Object object) noexcept : data_(std::move(object)) {}

    // A signed integer kept as such even when it is not negative.
    static Value signed_integer(std::int64_t number) noexcept {
        Value v;
        v.data_ = number;
        return v;
    }

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_unsigned() const noexcept { return kind() == Kind::Unsigned; }
    bool is_signed() const noexcept { return kind() == Kind::Signed; }
    bool is_double() const noexcept { return kind() == Kind::Double; }
    bool is_integer() const noexcept { return is_unsigned() || is_signed(); }
    bool is_number() const noexcept { return is_integer() || is_double(); }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
    double as_double() const { return std::get<double>(data_); }
    // Any number as the nearest double (ties to even).
    double number_as_double() const noexcept;
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const json::Array& as_array() const { return std::get<json::Array>(data_); }
    json::Array& as_array() { return std::get<json::Array>(data_); }
    const json::Object& as_object() const { return std::get<json::Object>(data_); }
    json::Object& as_object() { return std::get<json::Object>(data_); }

    // JSON value equality: same kind, an integer never equals a floating-point
    // number, objects compare as sets of members.
    friend bool operator==(const Value& a, const Value& b) noexcept;

  private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                 json::Array, json::Object>
        data_;
};

struct Member {
    std::string key;
    Value value;
};

inline std::size_t Object::size() const noexcept {
    return members_.size();
}
inline bool Object::empty() const noexcept {
    return members_.empty();
}

inline Object::Object(std::initializer_list<Member> members) {
    for (const Member& m : members) {
        set(m.key, m.value);
    }
}

// Deepest nesting of arrays and objects that parse accepts; the outermost value
// counts as the first level.
inline constexpr std::size_t max_depth = 127;

// Reads one whole JSON text: only whitespace may surround the value, numbers
// must be finite, nesting is limited to max_depth.
Parsed<Value> parse(std::string_view text);

// The compact, kind-preserving text: members in insertion order, no
// whitespace, a floating-point number always with a fraction or exponent.
std::string write(const Value& value);
void write_to(const Value& value, std::string& out);

// The canonical text: byte for byte what ECMAScript's JSON.stringify writes.
std::string stringify(const Value& value);
void stringify_to(const Value& value, std::string& out);

// The ECMAScript array index of an object key, if the key is one.
std::optional<std::uint32_t> array_index(std::string_view key) noexcept;

// ECMAScript's Number::toString of a finite double.
void write_ecmascript_number(double number, std::string& out);

// A JSON string literal with the escapes both writers use.
void write_string(std::string_view text, std::string& out);

}  // namespace vesk_client_core::json

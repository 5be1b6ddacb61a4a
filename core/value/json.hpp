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

// A JSON value in 16 bytes: null, booleans and numbers are held in place;
// strings, arrays and objects are boxed on the heap, and an empty one holds no
// box at all (its accessors allocate one when it is first changed).
class Value {
  public:
    // The boxed kinds come last.
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : kind_(Kind::Bool) { payload_.boolean = b; }
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
        Value(I number)
    noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (number < 0) {
                kind_ = Kind::Signed;
                payload_.signed_number = static_cast<std::int64_t>(number);
                return;
            }
        }
        kind_ = Kind::Unsigned;
        payload_.unsigned_number = static_cast<std::uint64_t>(number);
    }
    Value(double number) noexcept : kind_(Kind::Double) { payload_.real = number; }
    Value(const char* text) : Value(std::string_view(text)) {}
    Value(std::string_view text);
    Value(std::string text);
    Value(json::Array elements);
    Value(json::Object object);

    Value(const Value& other);
    Value(Value&& other) noexcept : payload_(other.payload_), kind_(other.kind_) {
        other.kind_ = Kind::Null;
    }
    Value& operator=(const Value& other);
    // The other value is taken before this one is released, so that a value
    // may take one of its own elements or members.
    Value& operator=(Value&& other) noexcept {
        const Payload payload = other.payload_;
        const Kind kind = std::exchange(other.kind_, Kind::Null);
        if (kind_ >= Kind::String) {
            release();
        }
        payload_ = payload;
        kind_ = kind;
        return *this;
    }
    ~Value() {
        if (kind_ >= Kind::String) {
            release();
        }
    }

    // A signed integer kept as such even when it is not negative.
    static Value signed_integer(std::int64_t number) noexcept {
        Value v;
        v.kind_ = Kind::Signed;
        v.payload_.signed_number = number;
        return v;
    }

    Kind kind() const noexcept { return kind_; }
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

    // Each accessor throws std::bad_variant_access for a value of another kind.
    bool as_bool() const { return expect(Kind::Bool).payload_.boolean; }
    std::uint64_t as_unsigned() const { return expect(Kind::Unsigned).payload_.unsigned_number; }
    std::int64_t as_signed() const { return expect(Kind::Signed).payload_.signed_number; }
    double as_double() const { return expect(Kind::Double).payload_.real; }
    // Any number as the nearest double (ties to even).
    double number_as_double() const noexcept;
    const std::string& as_string() const;
    std::string& as_string();
    const json::Array& as_array() const;
    json::Array& as_array();
    const json::Object& as_object() const;
    json::Object& as_object();

    // JSON value equality: same kind, an integer never equals a floating-point
    // number, objects compare as sets of members.
    friend bool operator==(const Value& a, const Value& b) noexcept;

  private:
    const Value& expect(Kind kind) const {
        if (kind_ != kind) {
            throw std::bad_variant_access();
        }
        return *this;
    }
    // Frees the box of a string, array or object.
    void release() noexcept;

    union Payload {
        bool boolean;
        std::uint64_t unsigned_number;
        std::int64_t signed_number;
        double real;
        std::string* string;
        json::Array* array;
        json::Object* object;
    };
    Payload payload_{.unsigned_number = 0};
    Kind kind_ = Kind::Null;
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

namespace detail {
// What the accessors of an empty string, array or object without a box give.
const std::string& empty_string() noexcept;
const Array& empty_array() noexcept;
const Object& empty_object() noexcept;
}  // namespace detail

inline const std::string& Value::as_string() const {
    const std::string* box = expect(Kind::String).payload_.string;
    return box != nullptr ? *box : detail::empty_string();
}
inline std::string& Value::as_string() {
    expect(Kind::String);
    if (payload_.string == nullptr) {
        payload_.string = new std::string();
    }
    return *payload_.string;
}
inline const Array& Value::as_array() const {
    const Array* box = expect(Kind::Array).payload_.array;
    return box != nullptr ? *box : detail::empty_array();
}
inline Array& Value::as_array() {
    expect(Kind::Array);
    if (payload_.array == nullptr) {
        payload_.array = new Array();
    }
    return *payload_.array;
}
inline const Object& Value::as_object() const {
    const Object* box = expect(Kind::Object).payload_.object;
    return box != nullptr ? *box : detail::empty_object();
}
inline Object& Value::as_object() {
    expect(Kind::Object);
    if (payload_.object == nullptr) {
        payload_.object = new Object();
    }
    return *payload_.object;
}

// Deepest nesting of arrays and objects that parse accepts; the outermost value
// counts as the first level.
inline constexpr std::size_t max_depth = 127;

// Bytes after the end of a text that the reader may read (never change): a
// text in a std::string with this much spare capacity is read in place, any
// other text is copied first.
inline constexpr std::size_t read_padding = 64;

// Reads one whole JSON text: only whitespace may surround the value, numbers
// must be finite, nesting is limited to max_depth, and a byte order mark or a
// NUL byte outside a string escape is refused.
Parsed<Value> parse(std::string_view text);
// The same; a string with read_padding bytes of spare capacity is read in place.
Parsed<Value> parse(const std::string& text);
Parsed<Value> parse(const char* text);

// The compact, kind-preserving text: members in insertion order, no
// whitespace, a floating-point number always with a fraction or exponent. A
// number that is not finite has no text: the value is refused (and write_to
// leaves a part of the text in `out`).
Parsed<std::string> write(const Value& value);
Result<void, JsonError> write_to(const Value& value, std::string& out);

// The canonical text: byte for byte what ECMAScript's JSON.stringify writes,
// for values read from text or built from texts and integers, whose numbers
// are finite (a number that is not finite is written as null).
std::string stringify(const Value& value);
void stringify_to(const Value& value, std::string& out);

// The ECMAScript array index of an object key, if the key is one.
std::optional<std::uint32_t> array_index(std::string_view key) noexcept;

// ECMAScript's Number::toString of a finite double.
void write_ecmascript_number(double number, std::string& out);

// A JSON string literal with the escapes both writers use.
void write_string(std::string_view text, std::string& out);

}  // namespace vesk_client_core::json

/*
 * Implements the JSON object and value types, their equality and two writers. An object is a
 * vector of members in insertion order; repeated keys can be appended first and merged in one pass
 * afterwards. A value owns its string, array or object through a pointer that is null when the
 * content is empty. Both writers share one recursive template: the compact form keeps integers
 * exact and fails on numbers that are not finite, while the canonical form writes numbers and
 * orders keys as ECMAScript does.
 */
#include "core/value/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>

namespace vesk_client_core::json {

// ---------------------------------------------------------------------------
// Object

Object::Object() noexcept = default;
// Copying, moving and destroying are defaulted here, where Member and Value are complete types, as
// the member vector needs.
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

// A linear search. The pointer leads into the member vector, so adding a member may invalidate it.
const Value* Object::find(std::string_view key) const noexcept {
    for (const Member& m : members_) {
        if (m.key == key) {
            return &m.value;
        }
    }
    return nullptr;
}

Value* Object::find(std::string_view key) noexcept {
    for (Member& m : members_) {
        if (m.key == key) {
            return &m.value;
        }
    }
    return nullptr;
}

// Replaces the value in place, so an existing key keeps its position; a new key goes to the end.
void Object::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.push_back(Member{std::move(key), std::move(value)});
}

// Skips the search that set makes, which keeps adding many members linear. The key may then occur
// twice until merge_repeated_keys has run.
void Object::append(std::string key, Value value) {
    members_.push_back(Member{std::move(key), std::move(value)});
}

bool Object::repeated(std::string_view key) const noexcept {
    return std::find(repeated_.begin(), repeated_.end(), key) != repeated_.end();
}

// Keeps each key once, however often it was repeated.
void Object::mark_repeated(std::string key) {
    if (!repeated(key)) {
        repeated_.push_back(std::move(key));
    }
}

namespace {

// Members of an object small enough to be compared pairwise.
constexpr std::size_t pairwise_limit = 8;

// With the limit of 8 members this takes at most 28 comparisons and no allocation.
bool has_repeated_key(const std::vector<Member>& members) {
    for (std::size_t i = 1; i < members.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (members[i].key == members[j].key) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Leaves each key once, at the position of its first appearance and with the value of its last,
// and notes which keys were repeated. Members a:1, b:2, a:3 become a:3, b:2, with a noted.
void Object::merge_repeated_keys() {
    const std::size_t n = members_.size();
    if (n < 2 || (n <= pairwise_limit && !has_repeated_key(members_))) {
        return;
    }
    // Positions sorted by the hash of their key; only positions whose hashes
    // are equal are then sorted by key, equal keys in order of appearance.
    // Colliding keys, even chosen ones, thus cost a comparison sort of their
    // own, never a quadratic search.
    struct Slot {
        std::size_t hash;
        std::size_t index;
    };
    std::vector<Slot> slots(n);
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < n; ++i) {
        slots[i] = Slot{hash(members_[i].key), i};
    }
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
    });
    const auto by_key = [this](const Slot& a, const Slot& b) {
        const int order = members_[a.index].key.compare(members_[b.index].key);
        return order != 0 ? order < 0 : a.index < b.index;
    };
    // Stays empty until a repeat is found, so an object with distinct keys does not pay for it.
    std::vector<bool> dropped;
    std::vector<std::size_t> firsts;
    for (std::size_t a = 0; a < n;) {
        // The slots from a up to b share one hash; a group of one cannot hold a repeat.
        std::size_t b = a + 1;
        while (b < n && slots[b].hash == slots[a].hash) {
            ++b;
        }
        if (b - a > 1) {
            std::sort(slots.begin() + static_cast<std::ptrdiff_t>(a),
                      slots.begin() + static_cast<std::ptrdiff_t>(b), by_key);
            for (std::size_t g = a; g < b;) {
                std::size_t h = g + 1;
                // The reference stays valid below because only values are moved inside this loop,
                // not keys or members.
                const std::string& key = members_[slots[g].index].key;
                while (h < b && members_[slots[h].index].key == key) {
                    ++h;
                }
                if (h - g > 1) {
                    if (dropped.empty()) {
                        dropped.assign(n, false);
                    }
                    // Equal keys are ordered by index, so slot g is the first appearance and slot
                    // h - 1 the last.
                    members_[slots[g].index].value = std::move(members_[slots[h - 1].index].value);
                    for (std::size_t k = g + 1; k < h; ++k) {
                        dropped[slots[k].index] = true;
                    }
                    firsts.push_back(slots[g].index);
                }
                g = h;
            }
        }
        a = b;
    }
    if (firsts.empty()) {
        return;
    }
    // The groups were visited in hash order; sorting brings the repeated keys back to their order
    // of appearance.
    std::sort(firsts.begin(), firsts.end());
    // The keys found here are distinct from each other, so with an empty list they can be added
    // without the linear search of mark_repeated, which would be quadratic over many keys.
    const bool fresh = repeated_.empty();
    for (std::size_t i : firsts) {
        if (fresh) {
            repeated_.push_back(members_[i].key);
        } else {
            mark_repeated(members_[i].key);
        }
    }
    // Closes the gaps in one pass while keeping the order. The check on kept avoids moving a
    // member onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!dropped[i]) {
            if (kept != i) {
                members_[kept] = std::move(members_[i]);
            }
            ++kept;
        }
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
}

// ---------------------------------------------------------------------------
// Value

static_assert(sizeof(Value) == 16);

// This and the next two functions supply one shared empty object of each type, so that a reference
// can be given for content that is held as null.
const std::string& detail::empty_string() noexcept {
    static const std::string empty;
    return empty;
}

const Array& detail::empty_array() noexcept {
    static const Array empty;
    return empty;
}

const Object& detail::empty_object() noexcept {
    static const Object empty;
    return empty;
}

// Empty text allocates nothing: the kind stays String and the pointer is null. The array and
// object constructors do the same.
Value::Value(std::string_view text) : kind_(Kind::String) {
    payload_.string = text.empty() ? nullptr : new std::string(text);
}

Value::Value(std::string text) : kind_(Kind::String) {
    payload_.string = text.empty() ? nullptr : new std::string(std::move(text));
}

Value::Value(json::Array elements) : kind_(Kind::Array) {
    payload_.array = elements.empty() ? nullptr : new Array(std::move(elements));
}

Value::Value(json::Object object) : kind_(Kind::Object) {
    payload_.object = object.empty() ? nullptr : new Object(std::move(object));
}

// The payload is first copied as it is, which suffices for numbers, booleans and null content; an
// owned pointer is then replaced by a deep copy. If that allocation throws, the destructor does
// not run, so the other value's content is not freed.
Value::Value(const Value& other) : payload_(other.payload_), kind_(other.kind_) {
    switch (kind_) {
        case Kind::String:
            if (other.payload_.string != nullptr) {
                payload_.string = new std::string(*other.payload_.string);
            }
            break;
        case Kind::Array:
            if (other.payload_.array != nullptr) {
                payload_.array = new Array(*other.payload_.array);
            }
            break;
        case Kind::Object:
            if (other.payload_.object != nullptr) {
                payload_.object = new Object(*other.payload_.object);
            }
            break;
        default:
            break;
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The copy is complete before the old content goes. A failed allocation leaves this value
        // unchanged, and other may be an element inside this very value.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Frees the content but leaves kind and pointer as they were, so the caller must overwrite them or
// be ending the value's life. Deleting a null pointer does nothing.
void Value::release() noexcept {
    switch (kind_) {
        case Kind::String:
            delete payload_.string;
            break;
        case Kind::Array:
            delete payload_.array;
            break;
        case Kind::Object:
            delete payload_.object;
            break;
        default:
            break;
    }
}

// Integers beyond 2^53 may be rounded to the nearest double; a value that is not a number gives 0.
double Value::number_as_double() const noexcept {
    switch (kind()) {
        case Kind::Unsigned:
            return static_cast<double>(payload_.unsigned_number);
        case Kind::Signed:
            return static_cast<double>(payload_.signed_number);
        case Kind::Double:
            return payload_.real;
        default:
            return 0.0;
    }
}

namespace {

bool integers_equal(const Value& a, const Value& b) noexcept {
    if (a.is_unsigned() && b.is_unsigned()) {
        return a.as_unsigned() == b.as_unsigned();
    }
    if (a.is_signed() && b.is_signed()) {
        return a.as_signed() == b.as_signed();
    }
    // One signed, one unsigned: equal only when the signed one is not negative.
    const Value& s = a.is_signed() ? a : b;
    const Value& u = a.is_signed() ? b : a;
    // The sign is tested before the cast, since -1 as unsigned would be 18446744073709551615 and
    // equal that number.
    return s.as_signed() >= 0 && static_cast<std::uint64_t>(s.as_signed()) == u.as_unsigned();
}

std::vector<const Member*> sorted_by_key(const Object& object) {
    std::vector<const Member*> out;
    out.reserve(object.size());
    for (const Member& m : object.members()) {
        out.push_back(&m);
    }
    std::sort(out.begin(), out.end(),
              [](const Member* a, const Member* b) { return a->key < b->key; });
    return out;
}

// Compares without regard to member order. Up to 16 members are looked up one by one; larger
// objects are sorted by key first to avoid a quadratic search. The lookup goes one way only, which
// is enough when sizes match and keys are unique within each object.
bool objects_equal(const Object& a, const Object& b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    if (a.size() <= 2 * pairwise_limit) {
        for (const Member& m : a.members()) {
            const Value* other = b.find(m.key);
            if (other == nullptr || !(m.value == *other)) {
                return false;
            }
        }
        return true;
    }
    const auto left = sorted_by_key(a);
    const auto right = sorted_by_key(b);
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i]->key != right[i]->key || !(left[i]->value == right[i]->value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
    // Integers are compared by value before the kinds are, so a signed 1 equals an unsigned 1. An
    // integer 1 and a double 1.0 differ in kind and are not equal.
    if (a.is_integer() && b.is_integer()) {
        return integers_equal(a, b);
    }
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
        case Value::Kind::Null:
            return true;
        case Value::Kind::Bool:
            return a.as_bool() == b.as_bool();
        case Value::Kind::Double:
            return a.as_double() == b.as_double();
        case Value::Kind::String:
            return a.as_string() == b.as_string();
        case Value::Kind::Array:
            return a.as_array() == b.as_array();
        case Value::Kind::Object:
            return objects_equal(a.as_object(), b.as_object());
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Shared pieces of both writers

void write_string(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not yet copied. Text that needs no escape is appended in whole runs: for
    // a"b the run a is written, then the escaped quote, then b after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // As a signed char, a byte from 0x80 up would be negative and taken for a control
        // character; unsigned, UTF-8 sequences pass through unchanged.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case 0x08:
                out.append("\\b");
                break;
            case 0x09:
                out.append("\\t");
                break;
            case 0x0A:
                out.append("\\n");
                break;
            case 0x0C:
                out.append("\\f");
                break;
            case 0x0D:
                out.append("\\r");
                break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
                break;
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace {

// The shortest round-trip digits of a positive finite double and its decimal
// exponent n, so that the value is 0.d1d2...dk × 10^n.
struct Digits {
    std::array<char, 24> digits;
    int count;
    int n;
};

// Takes the digits from the scientific form. 1500 gives "1.5e+03", hence the digits 15, a count of
// 2 and n = 4, as 0.15 × 10^4 is 1500.
Digits shortest_digits(double x) {
    std::array<char, 40> buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                   std::chars_format::scientific);
    (void)ec;
    Digits d{};
    const char* p = buffer.data();
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') {
            d.digits[d.count++] = *p;
        }
    }
    int exponent = 0;
    if (p != end) {
        ++p;  // 'e'
        // from_chars accepts a minus sign but no plus sign, so the plus is skipped.
        std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
    }
    // The scientific form has one digit before the point and Digits has none, which raises the
    // exponent by one.
    d.n = exponent + 1;
    return d;
}

void append_zeros(std::string& out, int count) {
    out.append(static_cast<std::size_t>(count), '0');
}

void write_integer(std::uint64_t value, std::string& out) {
    std::array<char, 24> buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)ec;
    out.append(buffer.data(), end);
}

void write_integer(std::int64_t value, std::string& out) {
    std::array<char, 24> buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)ec;
    out.append(buffer.data(), end);
}

}  // namespace

void write_ecmascript_number(double x, std::string& out) {
    // Both zeros give "0"; the sign of a negative zero is lost in this form.
    if (x == 0.0 || !std::isfinite(x)) {
        // Non-finite numbers cannot be held by a read value; a built one has no text.
        out.append(x == 0.0 ? "0" : "null");
        return;
    }
    if (x < 0) {
        out.push_back('-');
        x = -x;
    }
    const Digits d = shortest_digits(x);
    const int k = d.count;
    const int n = d.n;
    const char* s = d.digits.data();
    // An integer below 10^21 is written in full: 1500 has k = 2 and n = 4, so two zeros follow the
    // digits.
    if (k <= n && n <= 21) {
        out.append(s, static_cast<std::size_t>(k));
        append_zeros(out, n - k);
    } else if (0 < n && n <= 21) {
        // The point falls within the digits: 1.5 has k = 2 and n = 1.
        out.append(s, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(s + n, static_cast<std::size_t>(k - n));
    } else if (-6 < n && n <= 0) {
        // Small fractions down to 10^-6: 0.00015 has n = -3, so three zeros come after the point.
        out.append("0.");
        append_zeros(out, -n);
        out.append(s, static_cast<std::size_t>(k));
    } else {
        // Everything else takes an exponent: 10^21 has n = 22 and becomes "1e+21", while 10^-7 has
        // n = -6 and becomes "1e-7".
        const int e = n - 1;
        out.push_back(s[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(s + 1, static_cast<std::size_t>(k - 1));
        }
        out.push_back('e');
        out.push_back(e >= 0 ? '+' : '-');
        write_integer(static_cast<std::uint64_t>(e >= 0 ? e : -e), out);
    }
}

// ---------------------------------------------------------------------------
// Compact writer

namespace {

// False for a number that is not finite, which has no JSON text.
bool write_double(double x, std::string& out) {
    if (!std::isfinite(x)) {
        return false;
    }
    if (x == 0.0) {
        out.append(std::signbit(x) ? "-0.0" : "0.0");
        return true;
    }
    const std::size_t start = out.size();
    write_ecmascript_number(x, out);
    // Marks a whole double as a double, so that 5 is written "5.0" and not like an integer. The
    // search begins at start because out may already hold other text with a point or an e.
    if (out.find_first_of(".e", start) == std::string::npos) {
        out.append(".0");
    }
    return true;
}

JsonError not_finite() {
    return JsonError{"a number that is not finite has no JSON text"};
}

}  // namespace

Parsed<std::string> write(const Value& value) {
    std::string out;
    // On failure the error is returned and the text written so far is dropped with out.
    VESK_TRY(write_to(value, out));
    return out;
}

// ---------------------------------------------------------------------------
// Canonical writer

std::optional<std::uint32_t> array_index(std::string_view key) noexcept {
    // Ten digits are the length of the largest index, and they keep the 64-bit sum below from
    // overflowing.
    if (key.empty() || key.size() > 10) {
        return std::nullopt;
    }
    // An index must be in its shortest form: "0" is one, "01" is an ordinary key.
    if (key.size() > 1 && key[0] == '0') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The highest ECMAScript array index is 2^32 - 2, so "4294967295" is an ordinary key.
    if (value > 4294967294ULL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

namespace {

enum class Form { Compact, Canonical };

// False when the compact form meets a number that is not finite; the
// canonical form always has a text.
template <Form form>
bool write_value(const Value& value, std::string& out);

// Members in insertion order; in the canonical form array-index keys come
// first, in numeric order.
template <Form form>
bool write_object(const Object& object, std::string& out) {
    const auto& members = object.members();
    // Remains empty in the compact form, so the second loop below then writes every member in
    // insertion order.
    std::vector<std::pair<std::uint32_t, const Member*>> indexed;
    if constexpr (form == Form::Canonical) {
        for (const Member& m : members) {
            if (auto index = array_index(m.key)) {
                indexed.emplace_back(*index, &m);
            }
        }
        std::sort(indexed.begin(), indexed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    out.push_back('{');
    bool first = true;
    auto emit = [&](const Member& m) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        write_string(m.key, out);
        out.push_back(':');
        return write_value<form>(m.value, out);
    };
    // In the canonical form the keys b, 10, 2, a come out as 2, 10, b, a.
    for (const auto& [index, m] : indexed) {
        if (!emit(*m)) {
            return false;
        }
    }
    for (const Member& m : members) {
        // Passes over the members already written as indexes; with none of them the key is not
        // parsed again.
        if ((indexed.empty() || !array_index(m.key)) && !emit(m)) {
            return false;
        }
    }
    out.push_back('}');
    return true;
}

template <Form form>
bool write_value(const Value& value, std::string& out) {
    switch (value.kind()) {
        case Value::Kind::Null:
            out.append("null");
            break;
        case Value::Kind::Bool:
            out.append(value.as_bool() ? "true" : "false");
            break;
        case Value::Kind::Unsigned:
        case Value::Kind::Signed:
        case Value::Kind::Double:
            // The integer 9007199254740993 is written exactly in the compact form, but as
            // 9007199254740992 in the canonical one.
            if constexpr (form == Form::Canonical) {
                // Every number as the nearest double, as ECMAScript holds it.
                write_ecmascript_number(value.number_as_double(), out);
            } else if (value.is_unsigned()) {
                write_integer(value.as_unsigned(), out);
            } else if (value.is_signed()) {
                write_integer(value.as_signed(), out);
            } else if (!write_double(value.as_double(), out)) {
                return false;
            }
            break;
        case Value::Kind::String:
            write_string(value.as_string(), out);
            break;
        case Value::Kind::Array: {
            out.push_back('[');
            bool first = true;
            // Nested arrays and objects recurse, so the stack depth follows the nesting of the
            // value.
            for (const Value& element : value.as_array()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                if (!write_value<form>(element, out)) {
                    return false;
                }
            }
            out.push_back(']');
            break;
        }
        case Value::Kind::Object:
            return write_object<form>(value.as_object(), out);
    }
    return true;
}

}  // namespace

// Appends to out. After an error, out still holds the part written before the offending number,
// and the caller must discard it.
Result<void, JsonError> write_to(const Value& value, std::string& out) {
    if (!write_value<Form::Compact>(value, out)) {
        return not_finite();
    }
    return {};
}

void stringify_to(const Value& value, std::string& out) {
    (void)write_value<Form::Canonical>(value, out);
}

// Equal values can give different texts: equality ignores member order, while keys that are not
// indexes are written in insertion order.
std::string stringify(const Value& value) {
    std::string out;
    stringify_to(value, out);
    return out;
}

}  // namespace vesk_client_core::json

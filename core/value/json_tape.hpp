#pragma once

// A read-only view of one value in a document parsed by simdjson's DOM parser,
// which the record readers read from directly: a record read from text is
// built from the parser's tape without a json::Value tree in between. A view
// is only handed out for a document that json::parse would read the same way
// (every rule checked, depth included); it lives while the document does.
//
// The tape format (simdjson's doc/tape.md): one word per value, its type in
// the top byte; numbers take a second word; an array or object word holds the
// tape index after its end in its low 32 bits and its element count
// (saturated) in the next 24; a string word holds the offset of a 32-bit
// length and the bytes in the string buffer. An object's elements are its keys
// and values in text order, a key given twice included.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "core/value/json.hpp"

namespace vesk_client_core::json::detail {

class TapeElements;
class TapeObject;
class TapeValue;

struct Tape {
    const std::uint64_t* words;
    const std::uint8_t* strings;

    static constexpr std::uint64_t payload_mask = 0x00FFFFFFFFFFFFFFull;
    static constexpr std::uint64_t saturated_count = 0xFFFFFF;

    char type_at(std::size_t index) const noexcept { return static_cast<char>(words[index] >> 56); }

    std::string_view string_at(std::size_t index) const noexcept {
        const std::uint8_t* at = strings + (words[index] & payload_mask);
        std::uint32_t length = 0;
        std::memcpy(&length, at, sizeof length);
        return {reinterpret_cast<const char*>(at + sizeof length), length};
    }

    std::uint64_t number_at(std::size_t index) const noexcept { return words[index + 1]; }

    // The index after the container that starts at `index`.
    std::size_t end_of(std::size_t index) const noexcept {
        return static_cast<std::uint32_t>(words[index]);
    }

    // The index after the value at `index`.
    std::size_t after(std::size_t index) const noexcept {
        switch (type_at(index)) {
            case '[':
            case '{':
                return end_of(index);
            case 'l':
            case 'u':
            case 'd':
                return index + 2;
            default:
                return index + 1;
        }
    }

    // The elements of the array, or the members (a key and its value each, a
    // repeated key counted each time) of the object, at `index`.
    std::size_t count(std::size_t index) const noexcept {
        const std::uint64_t counted = (words[index] >> 32) & saturated_count;
        if (counted < saturated_count) {
            return counted;
        }
        const bool object = type_at(index) == '{';
        const std::size_t end = end_of(index) - 1;
        std::size_t n = 0;
        for (std::size_t at = index + 1; at < end; at = after(object ? at + 1 : at)) {
            ++n;
        }
        return n;
    }
};

// The json::Value of the tape's value at `index` (defined with the reader).
Value value_at(const Tape& tape, std::size_t index);

// Reads a whole text with simdjson and, when json::parse would read it the same
// way, calls `read` with its value and returns true; false when the text is
// left to the fallback reader (json::parse decides it then).
bool read_on_tape(std::string_view text, bool padded,
                  const std::function<void(const TapeValue&)>& read);

class TapeValue {
  public:
    TapeValue(const Tape* tape, std::size_t index) noexcept : tape_(tape), index_(index) {}

    Value::Kind kind() const noexcept {
        switch (tape_->type_at(index_)) {
            case 'n':
                return Value::Kind::Null;
            case 't':
            case 'f':
                return Value::Kind::Bool;
            case 'l':
                return static_cast<std::int64_t>(tape_->number_at(index_)) < 0
                           ? Value::Kind::Signed
                           : Value::Kind::Unsigned;
            case 'u':
                return Value::Kind::Unsigned;
            case 'd':
                return Value::Kind::Double;
            case '"':
                return Value::Kind::String;
            case '[':
                return Value::Kind::Array;
            default:
                return Value::Kind::Object;
        }
    }
    bool is_null() const noexcept { return kind() == Value::Kind::Null; }
    bool is_string() const noexcept { return kind() == Value::Kind::String; }
    bool is_array() const noexcept { return kind() == Value::Kind::Array; }
    bool is_object() const noexcept { return kind() == Value::Kind::Object; }

    // Only for a string.
    std::string_view string() const noexcept { return tape_->string_at(index_); }
    // Only for an array or an object.
    TapeElements as_array() const noexcept;
    TapeObject as_object() const;

    // The whole value as json::parse reads it.
    operator Value() const {
        switch (tape_->type_at(index_)) {
            case 'n':
                return Value();
            case 't':
            case 'f':
                return Value(tape_->type_at(index_) == 't');
            case 'l': {
                const auto n = static_cast<std::int64_t>(tape_->number_at(index_));
                return n < 0 ? Value::signed_integer(n) : Value(static_cast<std::uint64_t>(n));
            }
            case 'u':
                return Value(tape_->number_at(index_));
            case 'd':
                return Value(std::bit_cast<double>(tape_->number_at(index_)));
            case '"':
                return Value(string());
            default:
                return value_at(*tape_, index_);
        }
    }

  private:
    const Tape* tape_;
    std::size_t index_;
};

// The elements of an array.
class TapeElements {
  public:
    class iterator {
      public:
        iterator(const Tape* tape, std::size_t index) noexcept : tape_(tape), index_(index) {}
        TapeValue operator*() const noexcept;
        iterator& operator++() noexcept {
            index_ = tape_->after(index_);
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.index_ == b.index_;
        }

      private:
        const Tape* tape_;
        std::size_t index_;
    };

    TapeElements(const Tape* tape, std::size_t index) noexcept : tape_(tape), index_(index) {}
    iterator begin() const noexcept { return {tape_, index_ + 1}; }
    iterator end() const noexcept { return {tape_, tape_->end_of(index_) - 1}; }
    std::size_t size() const noexcept { return tape_->count(index_); }
    bool empty() const noexcept { return begin() == end(); }

  private:
    const Tape* tape_;
    std::size_t index_;
};

struct TapeMember {
    std::string_view key;
    TapeValue value;
};

// The members of an object in text order, a repeated key each time it is given.
class TapeMembers {
  public:
    class iterator {
      public:
        iterator(const Tape* tape, std::size_t index) noexcept : tape_(tape), index_(index) {}
        TapeMember operator*() const noexcept;
        iterator& operator++() noexcept {
            index_ = tape_->after(index_ + 1);
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.index_ == b.index_;
        }

      private:
        const Tape* tape_;
        std::size_t index_;
    };

    TapeMembers(const Tape* tape, std::size_t index) noexcept : tape_(tape), index_(index) {}
    iterator begin() const noexcept { return {tape_, index_ + 1}; }
    iterator end() const noexcept { return {tape_, tape_->end_of(index_) - 1}; }

  private:
    const Tape* tape_;
    std::size_t index_;
};

// An object: its members and the keys that its text gives more than once.
class TapeObject {
  public:
    TapeObject(const Tape* tape, std::size_t index);
    TapeMembers members() const noexcept { return {tape_, index_}; }
    bool repeated(std::string_view key) const noexcept {
        return !repeated_.empty() && listed_as_repeated(key);
    }

  private:
    bool listed_as_repeated(std::string_view key) const noexcept;

    const Tape* tape_;
    std::size_t index_;
    std::vector<std::string_view> repeated_;  // sorted
};

inline TapeElements TapeValue::as_array() const noexcept {
    return {tape_, index_};
}

inline TapeObject TapeValue::as_object() const {
    return {tape_, index_};
}

inline TapeValue TapeElements::iterator::operator*() const noexcept {
    return {tape_, index_};
}

inline TapeMember TapeMembers::iterator::operator*() const noexcept {
    return {tape_->string_at(index_), TapeValue(tape_, index_ + 1)};
}

}  // namespace vesk_client_core::json::detail

// Reading JSON text into json::Value. simdjson's DOM parser reads every text
// first, with the kernel that it chooses for the processor at run time; the
// texts that it gives up on are read again by the fallback reader
// (json_parse_fallback.cpp): every text it refuses, so that the message names
// the fault, and integers beyond 64 bits, which read as the nearest double.
#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "core/value/json_reader.hpp"

namespace vesk_client_core::json {

static_assert(read_padding >= simdjson::SIMDJSON_PADDING);

namespace {

namespace dom = simdjson::dom;

// simdjson counts a scalar inside the deepest container as one level more, so
// its limit lies one above ours; a text that reaches it the tape reader below
// hands to the fallback, which refuses it with its message.
constexpr std::size_t simdjson_depth = max_depth + 1;

// Texts up to this size are read by one parser per thread, kept between texts;
// a larger one by a parser of its own that is released with its memory.
constexpr std::size_t kept_parser_limit = std::size_t{2} << 20;

// A tape larger than this is given back to the system page by page while it is
// read, so that the tape and the values built from it are not held at once.
constexpr std::size_t releasing_tape_bytes = std::size_t{8} << 20;
constexpr std::size_t release_step_words = (std::size_t{1} << 20) / sizeof(std::uint64_t);

// The tape format of simdjson's DOM (doc/tape.md): one word per value, its
// type in the top byte; numbers take a second word; an array or object word
// holds the tape index after its end in its low 32 bits and its element count
// (saturated) in the next 24; a string word holds the offset of a 32-bit length
// and the bytes in the string buffer.
constexpr std::uint64_t payload_mask = 0x00FFFFFFFFFFFFFFull;
constexpr std::uint64_t saturated_count = 0xFFFFFF;

class TapeReader {
  public:
    TapeReader(const dom::document& document, std::size_t tape_words)
        : tape_(document.tape.get()),
          strings_(document.string_buf.get()),
          releasing_(tape_words * sizeof(std::uint64_t) > releasing_tape_bytes),
          next_release_(release_step_words) {}

    // The value of the document; false when it is deeper than max_depth.
    bool read_root(Value& out) {
        position_ = 1;  // after the root word
        return read(out, 0);
    }

  private:
    char type_at(std::size_t index) const noexcept { return static_cast<char>(tape_[index] >> 56); }

    std::string_view string_at(std::size_t index) const noexcept {
        const std::uint8_t* at = strings_ + (tape_[index] & payload_mask);
        std::uint32_t length = 0;
        std::memcpy(&length, at, sizeof length);
        return {reinterpret_cast<const char*>(at + sizeof length), length};
    }

    std::uint64_t number_at(std::size_t index) const noexcept { return tape_[index + 1]; }

    // The index after the value at `index`.
    std::size_t after(std::size_t index) const noexcept {
        switch (type_at(index)) {
            case '[':
            case '{':
                return static_cast<std::uint32_t>(tape_[index]);
            case 'l':
            case 'u':
            case 'd':
                return index + 2;
            default:
                return index + 1;
        }
    }

    // The elements of an array, or the members of an object (a key and its
    // value each), from the container word at `index`.
    std::size_t count(std::size_t index) const noexcept {
        const std::uint64_t counted = (tape_[index] >> 32) & saturated_count;
        if (counted < saturated_count) {
            return counted;
        }
        const bool object = type_at(index) == '{';
        const std::size_t end = static_cast<std::uint32_t>(tape_[index]) - 1;
        std::size_t n = 0;
        for (std::size_t at = index + 1; at < end; at = after(object ? at + 1 : at)) {
            ++n;
        }
        return n;
    }

    // Gives the pages of the tape before the read position back.
    void release_read_pages() noexcept {
        next_release_ = position_ + release_step_words;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(tape_ + released_);
        const auto end = reinterpret_cast<std::uintptr_t>(tape_ + position_);
        const std::uintptr_t first = (begin + page - 1) / page * page;
        const std::uintptr_t last = end / page * page;
        if (last > first) {
            (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
            released_ = position_;
        }
    }

    bool read(Value& out, std::size_t depth) {
        if (releasing_ && position_ >= next_release_) {
            release_read_pages();
        }
        const std::size_t at = position_;
        switch (type_at(at)) {
            case '"':
                out = Value(string_at(at));
                position_ = at + 1;
                return true;
            case 'l': {
                const auto n = static_cast<std::int64_t>(number_at(at));
                // "-0" is read as the integer 0, as the fallback reads it.
                out = n < 0 ? Value::signed_integer(n) : Value(static_cast<std::uint64_t>(n));
                position_ = at + 2;
                return true;
            }
            case 'u':
                out = Value(number_at(at));
                position_ = at + 2;
                return true;
            case 'd':
                out = Value(std::bit_cast<double>(number_at(at)));
                position_ = at + 2;
                return true;
            case 't':
            case 'f':
                out = Value(type_at(at) == 't');
                position_ = at + 1;
                return true;
            case 'n':
                out = Value();
                position_ = at + 1;
                return true;
            case '[':
                return depth < max_depth && read_array(out, depth + 1);
            case '{':
                return depth < max_depth && read_object(out, depth + 1);
            default:
                return false;
        }
    }

    bool read_array(Value& out, std::size_t depth) {
        const std::size_t at = position_;
        const std::size_t end = static_cast<std::uint32_t>(tape_[at]);
        Array elements;
        elements.reserve(count(at));
        position_ = at + 1;
        while (position_ + 1 < end) {
            if (!read(elements.emplace_back(), depth)) {
                return false;
            }
        }
        position_ = end;
        out = Value(std::move(elements));
        return true;
    }

    bool read_object(Value& out, std::size_t depth) {
        const std::size_t at = position_;
        const std::size_t end = static_cast<std::uint32_t>(tape_[at]);
        Object object;
        std::vector<Member>& members = object.members();
        members.reserve(count(at));
        position_ = at + 1;
        while (position_ + 1 < end) {
            Member& member = members.emplace_back(Member{std::string(string_at(position_)), {}});
            ++position_;
            if (!read(member.value, depth)) {
                return false;
            }
        }
        position_ = end;
        object.merge_repeated_keys();
        out = Value(std::move(object));
        return true;
    }

    const std::uint64_t* tape_;
    const std::uint8_t* strings_;
    const bool releasing_;
    std::size_t position_ = 0;
    std::size_t released_ = 0;
    std::size_t next_release_;
};

std::optional<Value> read_document(const dom::document& document) {
    const std::size_t tape_words = static_cast<std::uint32_t>(document.tape[0]) + 1;
    TapeReader reader(document, tape_words);
    Value root;
    if (!reader.read_root(root)) {
        return std::nullopt;
    }
    return root;
}

dom::parser* kept_parser() {
    thread_local dom::parser parser;
    thread_local bool ready = parser.allocate(4096, simdjson_depth) == simdjson::SUCCESS;
    return ready ? &parser : nullptr;
}

Parsed<Value> parse_text(std::string_view text, bool padded) {
    // JSON text has no byte order mark: the fallback refuses one.
    if (!text.starts_with("\xEF\xBB\xBF")) {
        if (std::optional<Value> value = detail::parse_fast(text, padded)) {
            return std::move(*value);
        }
    }
    return detail::parse_fallback(text);
}

}  // namespace

std::optional<Value> detail::parse_fast(std::string_view text, bool padded) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (text.size() <= kept_parser_limit) {
        dom::parser* parser = kept_parser();
        if (parser == nullptr) {
            return std::nullopt;
        }
        dom::element root;
        if (parser->parse(bytes, text.size(), !padded).get(root) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return read_document(parser->doc);
    }
    dom::document document;
    {
        // The parser's own buffers (the structural index among them) are
        // released before the values are built.
        dom::parser parser;
        if (parser.allocate(text.size(), simdjson_depth) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        dom::element root;
        if (parser.parse_into_document(document, bytes, text.size(), !padded).get(root) !=
            simdjson::SUCCESS) {
            return std::nullopt;
        }
    }
    return read_document(document);
}

Parsed<Value> parse(std::string_view text) {
    return parse_text(text, false);
}

Parsed<Value> parse(const std::string& text) {
    return parse_text(text, text.capacity() - text.size() >= read_padding);
}

Parsed<Value> parse(const char* text) {
    return parse_text(text, false);
}

}  // namespace vesk_client_core::json

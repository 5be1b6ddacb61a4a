// Reading JSON text. json::parse reads every text with the first reader
// (json_parse_fast.cpp) and reads the texts that it gives up on again with the
// fallback reader (json_parse_fallback.cpp): every text it refuses, so that
// the message names the fault, and integers beyond 64 bits, which read as the
// nearest double. The record readers read from the tape of simdjson's DOM
// parser, with the kernel that it chooses for the processor at run time.
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "core/value/json_kept_parser.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/release_pages.hpp"
#include "core/value/json_tape.hpp"

namespace vesk_client_core::json {

static_assert(read_padding >= simdjson::SIMDJSON_PADDING);

namespace {

namespace dom = simdjson::dom;

// simdjson counts a scalar inside the deepest container as one level more: a
// text of max_depth levels with a scalar in its deepest container is left to
// the fallback, which reads it. simdjson refuses every deeper text.
constexpr std::size_t simdjson_depth = max_depth;

// A tape larger than this is given back to the system page by page while it is
// read, so that the tape and the values built from it are not held at once.
constexpr std::size_t releasing_tape_bytes = std::size_t{8} << 20;
constexpr std::size_t release_step_words = (std::size_t{1} << 20) / sizeof(std::uint64_t);

using detail::kept_parser;
using detail::kept_parser_limit;
using detail::Tape;

// Builds json::Values from the tape, from one value onwards.
class TapeReader {
  public:
    TapeReader(const Tape& tape, std::size_t tape_words, std::size_t start)
        : tape_(tape),
          releasing_(tape_words * sizeof(std::uint64_t) > releasing_tape_bytes),
          position_(start),
          // The first value's own word stays: a reader of the enclosing
          // container reads it again to step over the value.
          released_(start + 1),
          next_release_(start + release_step_words) {}

    // The value at the start; false when it is deeper than max_depth.
    bool read_value(Value& out) { return read(out, 0); }

  private:
    // Gives the pages of the tape before the read position back.
    void release_read_pages() noexcept {
        next_release_ = position_ + release_step_words;
        if (release_whole_pages(tape_.words + released_, tape_.words + position_)) {
            released_ = position_;
        }
    }

    bool read(Value& out, std::size_t depth) {
        if (releasing_ && position_ >= next_release_) {
            release_read_pages();
        }
        const std::size_t at = position_;
        switch (tape_.type_at(at)) {
            case '"':
                out = Value(tape_.string_at(at));
                position_ = at + 1;
                return true;
            case 'l': {
                const auto n = static_cast<std::int64_t>(tape_.number_at(at));
                // "-0" is read as the integer 0, as the fallback reads it.
                out = n < 0 ? Value::signed_integer(n) : Value(static_cast<std::uint64_t>(n));
                position_ = at + 2;
                return true;
            }
            case 'u':
                out = Value(tape_.number_at(at));
                position_ = at + 2;
                return true;
            case 'd':
                out = Value(std::bit_cast<double>(tape_.number_at(at)));
                position_ = at + 2;
                return true;
            case 't':
            case 'f':
                out = Value(tape_.type_at(at) == 't');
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
        const std::size_t end = tape_.end_of(at);
        Array elements;
        elements.reserve(tape_.count(at));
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
        const std::size_t end = tape_.end_of(at);
        Object object;
        std::vector<Member>& members = object.members();
        members.reserve(tape_.count(at));
        position_ = at + 1;
        while (position_ + 1 < end) {
            Member& member =
                members.emplace_back(Member{std::string(tape_.string_at(position_)), {}});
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

    const Tape& tape_;
    const bool releasing_;
    std::size_t position_;
    std::size_t released_;
    std::size_t next_release_;
};

// Parses the text with simdjson and hands its document to `use`; false when
// simdjson refuses the text (or cannot allocate for it).
template <class Use>
bool with_document(std::string_view text, bool padded, Use&& use) {
    // JSON text has no byte order mark: the fallback refuses one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (text.size() <= kept_parser_limit) {
        dom::parser* parser = kept_parser();
        dom::element root;
        if (parser == nullptr ||
            parser->parse(bytes, text.size(), !padded).get(root) != simdjson::SUCCESS) {
            return false;
        }
        return use(parser->doc);
    }
    dom::document document;
    {
        // The parser's own buffers (the structural index among them) are
        // released before the document is read.
        dom::parser parser;
        dom::element root;
        if (parser.allocate(text.size(), simdjson_depth) != simdjson::SUCCESS ||
            parser.parse_into_document(document, bytes, text.size(), !padded).get(root) !=
                simdjson::SUCCESS) {
            return false;
        }
    }
    return use(document);
}

Parsed<Value> parse_text(std::string_view text, bool padded) {
    if (std::optional<Value> value = detail::parse_fast(text, padded)) {
        return std::move(*value);
    }
    return detail::parse_fallback(text);
}

}  // namespace

dom::parser* detail::kept_parser() {
    thread_local dom::parser parser;
    thread_local bool ready = parser.allocate(4096, simdjson_depth) == simdjson::SUCCESS;
    return ready ? &parser : nullptr;
}

Value detail::value_at(const Tape& tape, std::size_t index) {
    // Only views of documents within the depth limit are handed out.
    Value out;
    TapeReader reader(tape, tape.end_of(0) + 1, index);
    (void)reader.read_value(out);
    return out;
}

detail::TapeObject::TapeObject(const Tape* tape, std::size_t index) : tape_(tape), index_(index) {
    // Objects of records are small: their keys are compared pairwise, without
    // an allocation; a larger object's keys are sorted.
    constexpr std::size_t pairwise_limit = 16;
    const std::size_t count = tape->count(index);
    if (count < 2) {
        return;
    }
    if (count <= pairwise_limit) {
        std::string_view keys[pairwise_limit];
        std::size_t n = 0;
        for (const TapeMember member : members()) {
            const std::string_view key = member.key;
            keys[n] = key;
            for (std::size_t i = 0; i < n; ++i) {
                if (keys[i] == key) {
                    if (std::find(repeated_.begin(), repeated_.end(), key) == repeated_.end()) {
                        repeated_.push_back(key);
                    }
                    break;
                }
            }
            ++n;
        }
        std::sort(repeated_.begin(), repeated_.end());
        return;
    }
    // Sorted by the hash of the key first, as Object::merge_repeated_keys
    // does: only keys of equal hashes are compared, so long keys with a
    // common beginning cost no comparison sort of their own.
    struct Slot {
        std::size_t hash;
        std::string_view key;
    };
    const std::hash<std::string_view> hash;
    std::vector<Slot> slots;
    slots.reserve(count);
    for (const TapeMember member : members()) {
        slots.push_back(Slot{hash(member.key), member.key});
    }
    std::sort(slots.begin(), slots.end(),
              [](const Slot& a, const Slot& b) { return a.hash < b.hash; });
    for (std::size_t a = 0; a < slots.size();) {
        std::size_t b = a + 1;
        while (b < slots.size() && slots[b].hash == slots[a].hash) {
            ++b;
        }
        if (b - a > 1) {
            std::sort(slots.begin() + static_cast<std::ptrdiff_t>(a),
                      slots.begin() + static_cast<std::ptrdiff_t>(b),
                      [](const Slot& x, const Slot& y) { return x.key < y.key; });
            for (std::size_t i = a + 1; i < b; ++i) {
                if (slots[i].key == slots[i - 1].key &&
                    (i == a + 1 || slots[i - 1].key != slots[i - 2].key)) {
                    repeated_.push_back(slots[i].key);
                }
            }
        }
        a = b;
    }
    std::sort(repeated_.begin(), repeated_.end());
}

bool detail::TapeObject::listed_as_repeated(std::string_view key) const noexcept {
    return std::binary_search(repeated_.begin(), repeated_.end(), key);
}

bool detail::read_on_tape(std::string_view text, bool padded,
                          const std::function<void(const TapeValue&)>& read) {
    return with_document(text, padded, [&](const dom::document& document) {
        const Tape tape{document.tape.get(), document.string_buf.get()};
        read(TapeValue(&tape, 1));
        return true;
    });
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

// The first reader behind json::parse: simdjson's structural indexer (its
// first stage, with the kernel that it chooses for the processor at run time)
// finds every token of the text and checks the UTF-8, the strings' control
// bytes and their closing quotes; the values are then built straight from the
// text by the positions of those tokens. Each string is copied once, from the
// text into its value, and nothing else of the size of the text is written:
// a large text costs the index and the values, no copy of its strings and no
// tape in between.
//
// Everything this reader is not sure of it gives up, and the fallback reader
// (json_parse_fallback.cpp) decides: every fault of the text, integers beyond
// 64 bits, numbers beyond the doubles, the deepest nesting.
#include <simdjson.h>

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "core/value/json_kept_parser.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/release_pages.hpp"

namespace vesk_client_core::json {
namespace {

static_assert(read_padding >= simdjson::SIMDJSON_PADDING);

// An index larger than this is given back to the system page by page while the
// values are built, so that the index and the values are not held at once.
constexpr std::size_t releasing_index_bytes = std::size_t{8} << 20;
constexpr std::size_t release_step = (std::size_t{1} << 20) / sizeof(std::uint32_t);

constexpr bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The four hexadecimal digits at `at`, or -1.
long hex4(const char* at) noexcept {
    long code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(at[i]);
        if (digit < 0) {
            return -1;
        }
        code = code * 16 + digit;
    }
    return code;
}

void append_utf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The text of a string literal's content with its escapes decoded; false for
// an escape that JSON does not have or a surrogate without its pair.
bool unescape(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t backslash = raw.find('\\', at);
        if (backslash == std::string_view::npos) {
            out.append(raw.substr(at));
            break;
        }
        out.append(raw.substr(at, backslash - at));
        if (backslash + 1 >= raw.size()) {
            return false;
        }
        at = backslash + 2;
        switch (raw[backslash + 1]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (raw.size() - at < 4) {
                    return false;
                }
                long code = hex4(raw.data() + at);
                at += 4;
                if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (raw.size() - at < 6 || raw[at] != '\\' || raw[at + 1] != 'u') {
                        return false;
                    }
                    const long low = hex4(raw.data() + at + 2);
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    at += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, static_cast<unsigned long>(code));
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// A double beyond what from_chars gives: the nearest one, read in the C
// locale, or nothing when it is not finite.
std::optional<double> far_double(std::string_view token) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale == static_cast<locale_t>(0)) {
        return std::nullopt;
    }
    const std::string copy(token);
    const double x = ::strtod_l(copy.c_str(), nullptr, c_locale);
    if (!std::isfinite(x)) {
        return std::nullopt;
    }
    return x;
}

// Reads one number token (the whole token, JSON's grammar); false when the
// token is not a JSON number or is one that the fallback reads (an integer
// beyond 64 bits) or refuses (beyond the doubles).
bool read_number(std::string_view token, Value& out) {
    const char* p = token.data();
    const char* const end = p + token.size();
    const bool negative = p != end && *p == '-';
    if (negative) {
        ++p;
    }
    if (p == end || !is_digit(*p)) {
        return false;
    }
    const char* const digits = p;
    if (*p == '0') {
        ++p;
    } else {
        while (p != end && is_digit(*p)) {
            ++p;
        }
    }
    const char* const digits_end = p;
    bool integer = true;
    if (p != end && *p == '.') {
        integer = false;
        ++p;
        if (p == end || !is_digit(*p)) {
            return false;
        }
        while (p != end && is_digit(*p)) {
            ++p;
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        integer = false;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (p == end || !is_digit(*p)) {
            return false;
        }
        while (p != end && is_digit(*p)) {
            ++p;
        }
    }
    if (p != end) {
        return false;
    }
    if (integer) {
        const std::ptrdiff_t length = digits_end - digits;
        if (length > 20) {
            return false;
        }
        std::uint64_t n = 0;
        const char* const unchecked_end = digits + std::min<std::ptrdiff_t>(length, 19);
        for (const char* d = digits; d != unchecked_end; ++d) {
            n = n * 10 + static_cast<std::uint64_t>(*d - '0');
        }
        // Only a twentieth digit can go beyond 64 bits.
        if (unchecked_end != digits_end &&
            (__builtin_mul_overflow(n, std::uint64_t{10}, &n) ||
             __builtin_add_overflow(n, static_cast<std::uint64_t>(*unchecked_end - '0'), &n))) {
            return false;
        }
        if (!negative || n == 0) {
            // "-0" is the integer 0, as the fallback reads it.
            out = Value(n);
            return true;
        }
        constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
        if (n > most_negative) {
            return false;
        }
        out = Value::signed_integer(n == most_negative ? INT64_MIN : -static_cast<std::int64_t>(n));
        return true;
    }
    double x = 0;
    const std::from_chars_result read = std::from_chars(token.data(), end, x);
    if (read.ec == std::errc() && read.ptr == end) {
        out = Value(x);
        return true;
    }
    if (read.ec != std::errc::result_out_of_range) {
        return false;
    }
    const std::optional<double> far = far_double(token);
    if (!far) {
        return false;
    }
    out = Value(*far);
    return true;
}

// Builds the values from the text and its structural index: the position of
// every token's first byte, in order, followed by the text's length twice.
class IndexReader {
  public:
    IndexReader(std::string_view text, const std::uint32_t* index, std::size_t count,
                bool releasing)
        : text_(text.data()),
          length_(text.size()),
          index_(index),
          count_(count),
          releasing_(releasing),
          next_release_(release_step) {}

    // The whole text's value; false to leave the text to the fallback.
    bool read_text(Value& out) {
        if (count_ == 0 || !read(out, 0)) {
            return false;
        }
        return position_ == count_;
    }

  private:
    char at(std::size_t position) const noexcept { return text_[index_[position]]; }

    // The token that starts at the position, up to the next token without the
    // whitespace before it.
    std::string_view token(std::size_t position) const noexcept {
        const std::uint32_t begin = index_[position];
        std::uint32_t end = index_[position + 1];
        while (end > begin && is_space(text_[end - 1])) {
            --end;
        }
        return {text_ + begin, end - begin};
    }

    // The content of the string literal at the position, escapes undecoded;
    // false when the token is not one string literal.
    bool raw_string(std::size_t position, std::string_view& raw) const noexcept {
        const std::string_view literal = token(position);
        if (literal.size() < 2 || literal.back() != '"') {
            return false;
        }
        raw = literal.substr(1, literal.size() - 2);
        return true;
    }

    // Whether the raw string holds a backslash. The strings are read in the
    // order of the text, so one search serves every string up to the next
    // backslash: the text is searched once, not string by string.
    bool escaped(std::string_view raw) noexcept {
        const auto begin = static_cast<std::size_t>(raw.data() - text_);
        if (next_backslash_ < begin) {
            const void* found = std::memchr(raw.data(), '\\', length_ - begin);
            next_backslash_ =
                found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text_)
                                 : length_;
        }
        return next_backslash_ < begin + raw.size();
    }

    bool read_string(std::size_t position, std::string& out) {
        std::string_view raw;
        if (!raw_string(position, raw)) {
            return false;
        }
        if (!escaped(raw)) {
            out.assign(raw);
            return true;
        }
        return unescape(raw, out);
    }

    // Gives the pages of the index before the read position back.
    void release_read_pages() noexcept {
        next_release_ = position_ + release_step;
        if (release_whole_pages(index_ + released_, index_ + position_)) {
            released_ = position_;
        }
    }

    // The value at the read position, inside `depth` containers.
    bool read(Value& out, std::size_t depth) {
        if (releasing_ && position_ >= next_release_) {
            release_read_pages();
        }
        switch (at(position_)) {
            case '{':
                return read_object(out, depth + 1);
            case '[':
                return read_array(out, depth + 1);
            case '"': {
                std::string_view raw;
                if (!raw_string(position_, raw)) {
                    return false;
                }
                if (!escaped(raw)) {
                    out = Value(raw);
                } else {
                    std::string text;
                    if (!unescape(raw, text)) {
                        return false;
                    }
                    out = Value(std::move(text));
                }
                ++position_;
                return true;
            }
            case 't':
            case 'f':
            case 'n': {
                const std::string_view literal = token(position_);
                if (literal == "true" || literal == "false") {
                    out = Value(literal == "true");
                } else if (literal == "null") {
                    out = Value();
                } else {
                    return false;
                }
                ++position_;
                return true;
            }
            default:
                if (!read_number(token(position_), out)) {
                    return false;
                }
                ++position_;
                return true;
        }
    }

    // A container at the level `depth`: none deeper than max_depth, and at
    // max_depth only an empty one (what the fallback reads there it reads).
    bool container_fits(std::size_t depth, char close) const noexcept {
        return depth < max_depth ||
               (depth == max_depth && position_ + 1 < count_ && at(position_ + 1) == close);
    }

    bool read_array(Value& out, std::size_t depth) {
        if (!container_fits(depth, ']')) {
            return false;
        }
        ++position_;
        if (position_ < count_ && at(position_) == ']') {
            ++position_;
            out = Value(Array());
            return true;
        }
        const std::size_t first = elements_.size();
        while (true) {
            if (position_ >= count_) {
                return false;
            }
            Value element;
            if (!read(element, depth)) {
                return false;
            }
            elements_.push_back(std::move(element));
            if (position_ >= count_) {
                return false;
            }
            const char next = at(position_++);
            if (next == ']') {
                break;
            }
            if (next != ',') {
                return false;
            }
        }
        const auto begin = elements_.begin() + static_cast<std::ptrdiff_t>(first);
        Array array(std::make_move_iterator(begin), std::make_move_iterator(elements_.end()));
        elements_.erase(begin, elements_.end());
        out = Value(std::move(array));
        return true;
    }

    bool read_object(Value& out, std::size_t depth) {
        if (!container_fits(depth, '}')) {
            return false;
        }
        ++position_;
        if (position_ < count_ && at(position_) == '}') {
            ++position_;
            out = Value(Object());
            return true;
        }
        const std::size_t first = members_.size();
        while (true) {
            if (position_ + 2 >= count_ || at(position_) != '"' || at(position_ + 1) != ':') {
                return false;
            }
            // The member is made in place; the value is read aside, since the
            // members of the containers inside it may move the list.
            const std::size_t slot = members_.size();
            if (!read_string(position_, members_.emplace_back().key)) {
                return false;
            }
            position_ += 2;
            Value value;
            if (!read(value, depth)) {
                return false;
            }
            members_[slot].value = std::move(value);
            if (position_ >= count_) {
                return false;
            }
            const char next = at(position_++);
            if (next == '}') {
                break;
            }
            if (next != ',') {
                return false;
            }
        }
        const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
        Object object;
        object.members().assign(std::make_move_iterator(begin),
                                std::make_move_iterator(members_.end()));
        members_.erase(begin, members_.end());
        object.merge_repeated_keys();
        out = Value(std::move(object));
        return true;
    }

    const char* const text_;
    const std::size_t length_;
    const std::uint32_t* const index_;
    const std::size_t count_;
    const bool releasing_;
    std::size_t position_ = 0;
    std::size_t released_ = 0;
    std::size_t next_release_;
    // The first backslash at or after the last string searched from.
    std::size_t next_backslash_ = 0;
    // The elements and members of the containers being read, innermost last.
    std::vector<Value> elements_;
    std::vector<Member> members_;
};

}  // namespace

std::optional<Value> detail::parse_fast(std::string_view text, bool padded) {
    // JSON text has no byte order mark: the fallback refuses one.
    if (text.empty() || text.starts_with("\xEF\xBB\xBF") ||
        text.size() > std::numeric_limits<std::uint32_t>::max() - simdjson::SIMDJSON_PADDING) {
        return std::nullopt;
    }
    std::unique_ptr<char[]> copy;
    const char* bytes = text.data();
    if (!padded) {
        copy.reset(new char[text.size() + simdjson::SIMDJSON_PADDING]);
        std::memcpy(copy.get(), text.data(), text.size());
        std::memset(copy.get() + text.size(), ' ', simdjson::SIMDJSON_PADDING);
        bytes = copy.get();
    }
    const bool kept = text.size() <= kept_parser_limit;
    std::optional<simdjson::dom::parser> own;
    simdjson::dom::parser* parser = nullptr;
    if (kept) {
        parser = kept_parser();
        if (parser != nullptr && parser->capacity() < text.size() &&
            parser->allocate(text.size(), max_depth) != simdjson::SUCCESS) {
            parser = nullptr;
        }
    } else {
        own.emplace();
        if (own->allocate(text.size(), max_depth) == simdjson::SUCCESS) {
            parser = &*own;
        }
    }
    if (parser == nullptr) {
        return std::nullopt;
    }
    auto& indexer = *parser->implementation;
    if (indexer.stage1(reinterpret_cast<const std::uint8_t*>(bytes), text.size(),
                       simdjson::stage1_mode::regular) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    const std::size_t count = indexer.n_structural_indexes;
    IndexReader reader({bytes, text.size()}, indexer.structural_indexes.get(), count,
                       !kept && count * sizeof(std::uint32_t) > releasing_index_bytes);
    Value value;
    if (!reader.read_text(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace vesk_client_core::json

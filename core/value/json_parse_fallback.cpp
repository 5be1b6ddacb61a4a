// The reader that json::parse falls back on, through nlohmann-json's SAX
// interface: its lexer is strict (UTF-8, escapes, correctly rounded and finite
// numbers, nothing after the value), while the values, member order, repeated
// keys and the depth limit are ours. It reads integers beyond 64 bits as the
// nearest double, and its messages name the place of a fault.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/json.hpp"
#include "core/value/json_reader.hpp"

namespace vesk_client_core::json {
namespace {

// Longest quoted token kept in a reader message. The lexer quotes the whole
// token it was reading, which may be megabytes long or end inside a UTF-8
// sequence.
constexpr std::size_t quoted_token_limit = 32;

std::string shortened_token(std::string_view token) {
    std::size_t end = 0;
    while (end < token.size() && end < quoted_token_limit &&
           static_cast<unsigned char>(token[end]) < 0x80) {
        ++end;
    }
    std::string out(token.substr(0, end));
    if (end < token.size()) {
        out.append("...");
    }
    return out;
}

// The library's message without its "[json.exception.parse_error.101] "
// prefix, with the quoted token shortened to printable ASCII.
std::string reader_message(std::string_view what, const std::string& token) {
    if (what.starts_with("[json.exception.")) {
        const std::size_t close = what.find("] ");
        if (close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
    }
    std::string message(what);
    const std::string quoted = "'" + token + "'";
    const std::size_t at = token.empty() ? std::string::npos : message.find(quoted);
    if (at != std::string::npos) {
        std::string shortened = "'";
        shortened += shortened_token(token);
        shortened += '\'';
        message.replace(at, quoted.size(), shortened);
    }
    return message;
}

class Builder {
  public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(number_integer_t n) {
        // The lexer hands only negative texts here; "-0" arrives as 0: written
        // without fraction or exponent it is an integer, the non-negative zero.
        return add(Value(static_cast<std::int64_t>(n)));
    }
    bool number_unsigned(number_unsigned_t n) { return add(Value(static_cast<std::uint64_t>(n))); }
    bool number_float(number_float_t x, const string_t&) {
        return add(Value(static_cast<double>(x)));
    }
    bool string(string_t& s) { return add(Value(std::move(s))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value(Object())); }
    bool key(string_t& k) {
        // The member's value follows as the next event.
        stack_.back().as_object().members().push_back(Member{std::move(k), Value()});
        return true;
    }
    bool end_object() {
        stack_.back().as_object().merge_repeated_keys();
        return close();
    }
    bool start_array(std::size_t) { return open(Value(Array())); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& ex) {
        if (message_.empty()) {
            message_ = reader_message(ex.what(), token);
        }
        return false;
    }

    Value take_root() { return std::move(root_); }
    const std::string& message() const { return message_; }

  private:
    bool fail(std::string message) {
        message_ = std::move(message);
        return false;
    }

    bool open(Value container) {
        if (stack_.size() >= max_depth) {
            return fail("recursion limit exceeded: more than 127 nested arrays and objects");
        }
        stack_.push_back(std::move(container));
        return true;
    }

    bool close() {
        Value done = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(done));
    }

    bool add(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Value& top = stack_.back();
        if (top.is_array()) {
            top.as_array().push_back(std::move(v));
        } else {
            top.as_object().members().back().value = std::move(v);
        }
        return true;
    }

    std::vector<Value> stack_;
    Value root_;
    std::string message_;
};

}  // namespace

Parsed<Value> detail::parse_fallback(std::string_view text) {
    // The lexer would skip a byte order mark; JSON text has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return JsonError{"byte order mark before the JSON text"};
    }
    // The lexer would also take a NUL byte for the end of the input and ignore
    // what follows; JSON text never holds one outside a string, and inside a
    // string only escaped.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return JsonError{"NUL byte at offset " + std::to_string(nul)};
    }
    Builder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception& ex) {
        return JsonError{reader_message(ex.what(), std::string())};
    }
    if (!ok) {
        return JsonError{builder.message().empty() ? "invalid JSON" : builder.message()};
    }
    return builder.take_root();
}

}  // namespace vesk_client_core::json

// Reading JSON text into json::Value through nlohmann-json's SAX interface:
// its lexer is strict (UTF-8, escapes, correctly rounded and finite numbers,
// nothing after the value), while the values, member order, repeated keys and
// the depth limit are ours.
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/json.hpp"

namespace vesk_client_core::json {
namespace {

// Objects with more members than this get a hash index while they are built,
// so that repeated keys are found in constant time.
constexpr std::size_t linear_member_limit = 8;

// One container that is still open. The key is the last one read and waits for its value. The
// index maps keys to positions in the member list and is null while the object is small; positions
// stay right because members are only appended or overwritten in place.
struct Frame {
    Value container;
    std::string key;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
};

// The handler that the SAX parser calls for each token; an answer of false stops the parse. Open
// containers wait on a stack, and a finished value goes into the container on top or becomes the
// root.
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
        // The lexer hands only negative texts here; "-0" arrives as 0 and is
        // kept as the floating-point negative zero.
        if (n == 0) {
            return add(Value(-0.0));
        }
        return add(Value::signed_integer(n));
    }
    bool number_unsigned(number_unsigned_t n) { return add(Value(static_cast<std::uint64_t>(n))); }
    bool number_float(number_float_t x, const string_t&) { return add(Value(static_cast<double>(x))); }
    bool string(string_t& s) { return add(Value(std::move(s))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value(Object())); }
    bool key(string_t& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Array())); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (message_.empty()) {
            message_ = ex.what();
        }
        return false;
    }

    // Moves the root out, so it is called once, after a successful parse.
    Value take_root() { return std::move(root_); }
    const std::string& message() const { return message_; }

private:
    bool fail(std::string message) {
        message_ = std::move(message);
        return false;
    }

    // The depth is tested before the push, and only containers count. With a limit of 2, [[1]]
    // would pass and a third opening bracket would fail.
    bool open(Value container) {
        if (stack_.size() >= max_depth) {
            return fail("recursion limit exceeded");
        }
        stack_.push_back(Frame{std::move(container), {}, nullptr});
        return true;
    }

    // The container is moved out before its frame is popped, since the pop destroys the frame.
    // After the pop, add() finds the parent on top, or an empty stack for the root.
    bool close() {
        Value done = std::move(stack_.back().container);
        stack_.pop_back();
        return add(std::move(done));
    }

    bool add(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.container.is_array()) {
            top.container.as_array().push_back(std::move(v));
            return true;
        }
        insert_member(top, std::move(v));
        return true;
    }

    // A repeated key keeps its first position and takes its last value: {"a":1,"b":2,"a":3} gives
    // a=3, b=2, with a marked as repeated. The frame's key may be moved from here, because the
    // next key event fills it again before another value arrives.
    static void insert_member(Frame& frame, Value v) {
        Object& object = frame.container.as_object();
        auto& members = object.members();
        if (!frame.index) {
            for (Member& m : members) {
                if (m.key == frame.key) {
                    m.value = std::move(v);
                    object.mark_repeated(std::move(frame.key));
                    return;
                }
            }
            members.push_back(Member{std::move(frame.key), std::move(v)});
            // The ninth member triggers this: all nine keys are entered, and later keys are looked
            // up in the index instead of by the scan above.
            if (members.size() > linear_member_limit) {
                frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                for (std::size_t i = 0; i < members.size(); ++i) {
                    frame.index->emplace(members[i].key, i);
                }
            }
            return;
        }
        // The key is copied into the index, so the frame's own key can still be moved below. The
        // position entered is the one the new member takes in the append that follows.
        auto [it, inserted] = frame.index->try_emplace(frame.key, members.size());
        if (!inserted) {
            members[it->second].value = std::move(v);
            object.mark_repeated(std::move(frame.key));
            return;
        }
        members.push_back(Member{std::move(frame.key), std::move(v)});
    }

    std::vector<Frame> stack_;
    Value root_;
    std::string message_;
};

}  // namespace

Parsed<Value> parse(std::string_view text) {
    Builder builder;
    // The two flags make text after the value an error and refuse comments.
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                              nlohmann::json::input_format_t::json, true, false);
    if (!ok) {
        return JsonError{builder.message().empty() ? "invalid JSON" : builder.message()};
    }
    return builder.take_root();
}

}  // namespace vesk_client_core::json

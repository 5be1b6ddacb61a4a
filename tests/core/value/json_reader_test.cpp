// The two readers behind json::parse held against each other: whatever the
// first reader (simdjson's) reads must be exactly what the fallback reads, bit
// for bit and with the same repeated keys, and every text the fallback refuses
// the first reader must give up; the texts it gives up on that the fallback
// reads are the integers beyond 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/value/diagnostics.hpp"
#include "core/value/json.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"
#include "tests/support/json_identical.hpp"

namespace vesk_client_core::json {
namespace {

using namespace std::string_literals;

using testing::identical;

// How the readers treated a text.
enum class Outcome { FastRead, FallbackRead, Refused };

// Checks the readers against each other on one text (read in place and from a
// copy) and reports which of them read it.
Outcome compare(const std::string& text) {
    // simdjson may read some bytes past the end of its input. The reserve gives the copy that much
    // room, which the in-place read relies on; the plain text promises no such room and is read
    // from a copy.
    std::string padded = text;
    padded.reserve(text.size() + read_padding);
    const std::optional<Value> fast = detail::parse_fast(text, false);
    const std::optional<Value> fast_in_place = detail::parse_fast(padded, true);
    const Parsed<Value> fallback = detail::parse_fallback(text);
    // Reading in place must make no difference, neither in whether the text is read nor in the
    // value.
    EXPECT_EQ(fast.has_value(), fast_in_place.has_value()) << text;
    if (fast && fast_in_place) {
        EXPECT_TRUE(identical(*fast, *fast_in_place)) << text;
    }
    // The fallback decides what is valid. A text it refuses but the first reader accepts would
    // make the result of a parse depend on which reader ran.
    if (!fallback) {
        EXPECT_FALSE(fast) << "only the first reader reads " << text;
        return Outcome::Refused;
    }
    // Not a failure at this point: the first reader may give up on a text. The caller judges
    // whether it was right to, by comparing the outcome.
    if (!fast) {
        return Outcome::FallbackRead;
    }
    EXPECT_TRUE(identical(*fast, *fallback)) << text << "\nfirst reader: " << write(*fast).value()
                                             << "\nfallback:     " << write(*fallback).value();
    return Outcome::FastRead;
}

// `inner` inside `depth` arrays (built by appending, which g++ 12 does not
// mistake for an overflowing copy).
std::string nested(std::size_t depth, std::string_view inner) {
    // With a depth of 2 and "0" inside, this gives [[0]]. An empty inner text gives the arrays
    // alone, the deepest of them empty.
    std::string text(depth, '[');
    text.append(inner).append(depth, ']');
    return text;
}

TEST(JsonReaders, AgreeOnTheRulesOfEveryKindOfText) {
    struct Case {
        // A std::string and not a C string, because some cases hold a zero byte; the s suffix on
        // those literals keeps the bytes after it.
        std::string text;
        Outcome expected;
    };
    // The limits, worked out: "0." with 800 zeros and then 1e700 is 1e-801 times 1e700, or 1e-101,
    // well in range although the exponent alone is not. 300 nines fit a double and 400 do not. Too
    // small a number becomes zero and is read, while too large a one is refused. For depth,
    // nested(126, "[]") is 127 levels and passes; nested(128, "") is 128 and is refused by both
    // readers.
    const Case cases[] = {
        {"0", Outcome::FastRead},
        {"-0", Outcome::FastRead},
        {"-0.0", Outcome::FastRead},
        {"18446744073709551615", Outcome::FastRead},
        {"9223372036854775808", Outcome::FastRead},
        {"-9223372036854775808", Outcome::FastRead},
        {"0.9868011474609375", Outcome::FastRead},
        {"2.2250738585072011e-308", Outcome::FastRead},
        {"4.9e-324", Outcome::FastRead},
        {"1e-400", Outcome::FastRead},
        {"1.7976931348623157e308", Outcome::FastRead},
        {"123456789012345678901234567890e-10", Outcome::FastRead},
        {"0." + std::string(800, '0') + "1e700", Outcome::FastRead},
        // Integers beyond 64 bits: the nearest double, read by the fallback.
        {"18446744073709551616", Outcome::FallbackRead},
        {"-9223372036854775809", Outcome::FallbackRead},
        {"[1," + std::string(300, '9') + "]", Outcome::FallbackRead},
        {"[1," + std::string(400, '9') + "]", Outcome::Refused},
        {"1e400", Outcome::Refused},
        {"-1e400", Outcome::Refused},
        {"01", Outcome::Refused},
        {"1.", Outcome::Refused},
        {"\"\\ud83d\\ude00\\u00e9\\u0000\\/\"", Outcome::FastRead},
        {"\"\x7F\xC3\xA9\xF4\x8F\xBF\xBF\"", Outcome::FastRead},
        {"\"\\ud800\"", Outcome::Refused},
        {"\"\\udc00\\ud800\"", Outcome::Refused},
        {"\"\xED\xA0\x80\"", Outcome::Refused},
        {"\"\xC0\xAF\"", Outcome::Refused},
        {"\"\t\"", Outcome::Refused},
        {"\"\0\""s, Outcome::Refused},
        {"[1]\0"s, Outcome::Refused},
        {"{}\0{\"a\":1}"s, Outcome::Refused},
        {"\xEF\xBB\xBF{}", Outcome::Refused},
        {" \t\r\n[ 1 , { \"a\" : null } ] \n", Outcome::FastRead},
        {"\f1", Outcome::Refused},
        {"1 2", Outcome::Refused},
        {"[1,]", Outcome::Refused},
        {"", Outcome::Refused},
        {R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":[2]},"a":4})", Outcome::FastRead},
        {R"({"a":1,"\u0061":2})", Outcome::FastRead},
        {R"({"":{"":[]},"":{}})", Outcome::FastRead},
        // simdjson counts a scalar in the deepest container as a level: at
        // 127 levels the fallback reads what the first reader leaves.
        {nested(126, "[]"), Outcome::FastRead},
        {nested(126, "[0]"), Outcome::FallbackRead},
        {nested(127, "0"), Outcome::FallbackRead},
        {nested(128, ""), Outcome::Refused},
        {nested(126, "{}"), Outcome::FastRead},
        {nested(126, "{\"a\":1}"), Outcome::FallbackRead},
        {nested(127, "{}"), Outcome::Refused},
        {std::string(100000, '['), Outcome::Refused},
        // Where one token ends and the next begins.
        {"[ \"x\" ,\"y\"\n, \"\\\\\" ]", Outcome::FastRead},
        {R"({"a\"":"b\\"})", Outcome::FastRead},
        {R"(["\uD834\uDD1E","\u00E9"])", Outcome::FastRead},
        {"[-0e0,-1e-400,1e-400 ]", Outcome::FastRead},
        {"99999999999999999999", Outcome::FallbackRead},
        {"[1E400]", Outcome::Refused},
        {"\"ab\"c", Outcome::Refused},
        {"[1\"a\"]", Outcome::Refused},
        {"[true1]", Outcome::Refused},
        {"[tru]", Outcome::Refused},
        {"nulll", Outcome::Refused},
        {"[-]", Outcome::Refused},
        {"-01", Outcome::Refused},
        {"[1.5e+]", Outcome::Refused},
        {R"({"a" 1})", Outcome::Refused},
        {R"({"a":})", Outcome::Refused},
        {R"({1:2})", Outcome::Refused},
        {R"({"a":1,})", Outcome::Refused},
        {R"("\u00")", Outcome::Refused},
        {R"("\ud800\u0041")", Outcome::Refused},
        {R"("\x")", Outcome::Refused},
        {"[1]]", Outcome::Refused},
        {"[[1]", Outcome::Refused},
    };
    for (const Case& c : cases) {
        // The message is cut to 80 bytes, as one of the cases is 100000 brackets long.
        EXPECT_EQ(compare(c.text), c.expected) << c.text.substr(0, 80);
    }
}

// Random texts: well-formed ones of every kind, and the same with a byte
// changed, inserted or dropped.
class TextGenerator {
  public:
    // The seed is the whole state, so a run of the same build gives the same texts and a failure
    // can be repeated.
    explicit TextGenerator(std::uint64_t seed) : rng_(seed) {}

    // The depth bounds the recursion: at 0 the draw stops at four, which leaves just numbers,
    // strings and literals, and containers pass on one less than they got. Two of the cases are
    // numbers because the readers have the most room to differ there.
    std::string value(int depth) {
        switch (below(depth > 0 ? 7 : 4)) {
            case 0:
                return number();
            case 1:
                return string();
            case 2:
                return std::string(below(3) == 0 ? "null" : below(2) == 0 ? "true" : "false");
            case 3:
                return number();
            case 4:
            case 5:
                return object(depth - 1);
            default:
                return array(depth - 1);
        }
    }

    // The result may still be valid JSON, for example when a digit replaces a digit, so callers
    // must not expect a refusal.
    std::string mutated(std::string text) {
        static constexpr char bytes[] = {'"',    '\\',   '[',  ']', '{', '}', ',',
                                         ':',    '0',    '-',  'e', '.', ' ', '\x01',
                                         '\xC3', '\xFF', '\0', 'u', 'x', '9'};
        // The position may be one past the last byte. An insertion there appends, while a change
        // or a removal has nothing to act on and returns the text as it was; this also covers an
        // empty text.
        const std::size_t at = below(text.size() + 1);
        switch (below(3)) {
            case 0:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes[below(sizeof bytes)]);
                break;
            case 1:
                if (at < text.size()) {
                    text[at] = bytes[below(sizeof bytes)];
                }
                break;
            default:
                if (at < text.size()) {
                    text.erase(at, 1);
                }
                break;
        }
        return text;
    }

    // An object or array shaped like a record: member names of the records,
    // some repeated, values of every kind.
    std::string record_like() {
        static const char* const names[] = {"id",
                                            "identityPublicKey",
                                            "encryptionPublicKey",
                                            "name",
                                            "addedAt",
                                            "content",
                                            "from",
                                            "to",
                                            "timestamp",
                                            "sent",
                                            "peerPublicKey",
                                            "lastMessage",
                                            "lastMessageAt",
                                            "unread",
                                            "address",
                                            "publicKey",
                                            "seenAt",
                                            "failures",
                                            "contacts",
                                            "lastDiscovery",
                                            "lastSource",
                                            "backgroundEnabled",
                                            "notificationsEnabled",
                                            "notificationContent",
                                            "messages",
                                            "origins",
                                            "relayMode",
                                            "relayState",
                                            "kind",
                                            "outcome",
                                            "counters",
                                            "passes",
                                            "other"};
        const std::size_t count = below(8);
        // A quarter of the texts are arrays, so the record types also meet the wrong kind of
        // value, and the list of strings gets the kind it needs.
        if (below(4) == 0) {
            std::string out = "[";
            for (std::size_t i = 0; i < count; ++i) {
                out += (i > 0 ? "," : "") + value(2);
            }
            return out + "]";
        }
        std::string out = "{";
        for (std::size_t i = 0; i < count; ++i) {
            // Names are drawn independently, so a name can come up twice in one object, which is
            // how repeated fields arise. Two thirds of the values are scalars, as many fields
            // want; the others may nest up to two levels.
            out += (i > 0 ? ",\"" : "\"") +
                   std::string(names[below(sizeof names / sizeof names[0])]) +
                   "\":" + value(below(3) == 0 ? 2 : 0);
        }
        return out + "}";
    }

  private:
    // Gives a number from 0 to n-1, and 0 for n = 0, where the remainder would be undefined. The
    // slight bias of the remainder does not matter here.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

    std::string digits(std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(static_cast<char>('0' + below(10)));
        }
        return out;
    }

    std::string number() {
        if (below(4) == 0) {
            // A double's own shortest digits, or all seventeen of them.
            double x;
            do {
                // Any 64 bits can come up, so very small and very large doubles are as likely as
                // common ones. Infinities and NaN have no spelling in JSON and are drawn again.
                x = std::bit_cast<double>(static_cast<std::uint64_t>(rng_()));
            } while (!std::isfinite(x));
            char text[40];
            // Seventeen significant digits are enough to give back any double exactly. The longest
            // result, such as -1.2345678901234567e-308, has 24 characters and fits with room to
            // spare.
            std::snprintf(text, sizeof text, below(2) == 0 ? "%.17g" : "%.16e", x);
            return text;
        }
        std::string out = below(3) == 0 ? "-" : "";
        // Mostly 1 to 8 digits, and up to 25 in a quarter of the cases. Integers of more than 20
        // digits are beyond 64 bits, so these reach the texts that the fallback alone reads.
        const std::size_t length = 1 + below(below(4) == 0 ? 25 : 8);
        std::string integer = digits(length);
        // JSON allows no leading zero: 0123 becomes 1123, while a single 0 stays.
        if (integer.size() > 1 && integer[0] == '0') {
            integer[0] = '1';
        }
        out += integer;
        if (below(3) == 0) {
            out += "." + digits(1 + below(20));
        }
        if (below(4) == 0) {
            out += below(2) == 0 ? "e" : "E";
            out += below(3) == 0 ? "-" : below(2) == 0 ? "+" : "";
            // One exponent in five may go up to 399, past the range of a double on either side. A
            // text can thus be refused, or read as zero, without having been mutated.
            out += std::to_string(below(below(5) == 0 ? 400 : 30));
        }
        return out;
    }

    std::string string() {
        // Each piece is a complete escape or a complete UTF-8 sequence, and the surrogate pair is
        // one piece. Any row of them is therefore a valid string; broken ones come from mutated().
        static const char* const pieces[] = {
            "a",
            "Z",
            " ",
            "\\\"",
            "\\\\",
            "\\/",
            "\\b",
            "\\f",
            "\\n",
            "\\r",
            "\\t",
            "\\u0000",
            "\\u001f",
            "\\u00e9",
            "\\u20AC",
            "\\uFFFF",
            "\\ud83d\\ude00",
            "\xC3\xA9",
            "\xE2\x82\xAC",
            "\xF0\x9F\x98\x80",
            "\x7F",
            "key",
            "0",
            "1",
        };
        std::string out = "\"";
        // One string in eight may have up to 79 pieces, long enough to run across the 64-byte
        // blocks in which simdjson scans its input.
        const std::size_t count = below(below(8) == 0 ? 80 : 6);
        for (std::size_t i = 0; i < count; ++i) {
            out += pieces[below(sizeof pieces / sizeof pieces[0])];
        }
        return out + "\"";
    }

    std::string array(int depth) {
        std::string out = "[";
        const std::size_t count = below(6);
        for (std::size_t i = 0; i < count; ++i) {
            out += (i > 0 ? "," : "") + value(depth);
        }
        return out + "]";
    }

    std::string object(int depth) {
        static const char* const keys[] = {"\"a\"",       "\"b\"",  "\"\"",
                                           "\"\\u0061\"", "\"10\"", "\"key\""};
        std::string out = "{";
        const std::size_t count = below(6);
        for (std::size_t i = 0; i < count; ++i) {
            out += (i > 0 ? "," : "");
            out += below(4) == 0 ? string() : std::string(keys[below(6)]);
            out += ":" + value(depth);
        }
        return out + "}";
    }

    std::mt19937_64 rng_;
};

TEST(JsonReaders, AgreeOnRandomTexts) {
    TextGenerator generator(0x51D0);
    int fast = 0;
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = generator.value(4);
        // Even turns keep the text as generated and odd ones mutate it, which gives 10000 texts of
        // each sort.
        if (i % 2 == 1) {
            text = generator.mutated(std::move(text));
        }
        switch (compare(text)) {
            case Outcome::FastRead:
                ++fast;
                break;
            case Outcome::Refused:
                ++refused;
                break;
            case Outcome::FallbackRead:
                break;
        }
        // The checks in compare() record a failure without stopping this loop, so it is left here
        // at the first bad text and does not print thousands more.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // Both sides of the comparison were exercised.
    EXPECT_GT(fast, 8000);
    // These bounds guard the generator: if a change to it made nearly every text valid, or nearly
    // none, the loop would still pass but compare little.
    EXPECT_GT(refused, 2000);
}

// A record read from text (straight from the parser's tape) and the same
// record read from the parsed value: the same record, or the same message.
template <class R>
void expect_same_record(const std::string& text) {
    const Parsed<R> from_text = json::from_text<R>(text);
    const Parsed<Value> parsed = parse(text);
    // For a text that is not JSON, reading a record must give the parser's own message and not one
    // about a field.
    if (!parsed) {
        ASSERT_FALSE(from_text) << text;
        EXPECT_EQ(from_text.error().message, parsed.error().message) << text;
        return;
    }
    const Parsed<R> from_value = json::from_value<R>(*parsed);
    // An ASSERT, since both results are used below as having the same outcome. It leaves just this
    // function, which is why the callers' loop asks for failures itself.
    ASSERT_EQ(from_text.has_value(), from_value.has_value()) << text;
    if (from_text) {
        EXPECT_EQ(to_text(*from_text).value(), to_text(*from_value).value()) << text;
    } else {
        // The messages must match as well. With several faults in one text, both ways thus have to
        // come upon the same one first.
        EXPECT_EQ(from_text.error().message, from_value.error().message) << text;
    }
}

TEST(JsonReaders, RecordsReadFromTheTapeAsFromTheParsedValue) {
    TextGenerator generator(0x7EC0);
    for (int i = 0; i < 20000; ++i) {
        std::string text = generator.record_like();
        // One text in five is mutated; the others are valid JSON apart from numbers out of range,
        // so most of the work falls on the fields and not on the syntax.
        if (i % 5 == 4) {
            text = generator.mutated(std::move(text));
        }
        // Every type is tried on every text, whatever it resembles. Most of these reads fail, and
        // the failures are the point as much as the successes, because their messages are
        // compared.
        expect_same_record<model::Contact>(text);
        expect_same_record<model::Message>(text);
        expect_same_record<model::Conversation>(text);
        expect_same_record<model::KnownRelay>(text);
        expect_same_record<model::RelayState>(text);
        expect_same_record<model::ReceptionSettings>(text);
        expect_same_record<model::LegacyData>(text);
        expect_same_record<model::RelayMode>(text);
        expect_same_record<diagnostics::Diagnostic>(text);
        expect_same_record<diagnostics::Counters>(text);
        expect_same_record<std::vector<std::string>>(text);
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST(JsonReaders, RecordsOfManyMembersFindTheirRepeatedKeys) {
    // Beyond the objects whose keys are compared pairwise.
    const std::string contact =
        R"("id":"c","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":1.0)";
    std::string others;
    for (int i = 0; i < 40; ++i) {
        // Forty members with 25 names: x0 to x14 come twice. None of them is a field of the
        // contact, and the first text below is still read, so repeating an unknown key is no
        // error.
        others += ",\"x" + std::to_string(i % 25) + "\":" + std::to_string(i);
    }
    // In turn: no field repeated, a field repeated after all the others, an optional field
    // repeated with null the second time, and a required field moved to the very end. The null
    // still counts as a repetition, and the last text shows that a late field is found.
    const std::string texts[] = {
        "{" + contact + others + "}",
        "{" + contact + others + R"(,"id":"again"})",
        "{" + contact + others + R"(,"name":"n","name":null})",
        "{" + contact.substr(0, contact.find(",\"addedAt")) + others + R"(,"addedAt":5})",
    };
    for (const std::string& text : texts) {
        expect_same_record<model::Contact>(text);
    }
    EXPECT_TRUE(json::from_text<model::Contact>(texts[0]));
    EXPECT_EQ(json::from_text<model::Contact>(texts[1]).error().message, "duplicate field `id`");
    EXPECT_EQ(json::from_text<model::Contact>(texts[2]).error().message, "duplicate field `name`");
    EXPECT_TRUE(json::from_text<model::Contact>(texts[3]));
}

TEST(JsonReaders, LargeTextsReadWithTheirOwnParser) {
    // Beyond the size of the indexer kept per thread, and an index that is
    // given back while the values are built.
    std::string zeros = "[";
    // Every thousandth element, from index 999 on, is an object and the others are 0, about 3 MB
    // of text. With the closing -1 this makes 1500001 elements, and index 1499999 is the last
    // object.
    for (int i = 0; i < 1'500'000; ++i) {
        zeros += i % 1000 == 999 ? "{\"k\":[1.5,\"x\"]}," : "0,";
    }
    zeros += "-1]";
    const auto read = parse(zeros);
    ASSERT_TRUE(read);
    const Array& elements = read->as_array();
    ASSERT_EQ(elements.size(), 1'500'001u);
    // The elements looked at lie at the start, after the first thousand and at the end, so values
    // lost or shifted while a large array is built would show.
    EXPECT_EQ(elements[0], Value(0));
    EXPECT_EQ(write(elements[999]).value(), R"({"k":[1.5,"x"]})");
    EXPECT_EQ(write(elements[1'499'999]).value(), R"({"k":[1.5,"x"]})");
    EXPECT_EQ(elements.back(), Value(-1));
    EXPECT_EQ(compare(zeros), Outcome::FastRead);

    // A refusal at the end of a large text.
    zeros.back() = ',';
    // With the last bracket turned into a comma, the text is wrong at its final byte alone. The
    // values before it must not be handed out as a partial result.
    EXPECT_FALSE(parse(zeros));
}

}  // namespace
}  // namespace vesk_client_core::json

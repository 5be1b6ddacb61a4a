// The canonical text against ECMAScript's own JSON.stringify: thousands of
// values from a fixed seed, rebuilt exactly in Node.js and written by both.
#include <gtest/gtest.h>

#include <unistd.h>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/value/json.hpp"

namespace vesk_client_core::json {
namespace {

// A value and its description for the Node.js side (see json_stringify_node.mjs).
struct Sample {
    // Value and description are built side by side from the same draw and must stay equal in
    // meaning. If they drift apart, the test reports a mismatch that has nothing to do with
    // stringify.
    Value value;
    // An array of a tag and, where needed, a payload: "d" with the bits of a double, "i" with
    // decimal digits, "s" with bytes in hex, "a" with elements, "o" with key and value pairs, and
    // "n", "t" or "f" alone. Numbers travel as strings, so the number formatting under test has no
    // part in carrying them.
    Value description;
};

// Turns any bytes into plain ASCII, so quotes, control bytes and non-ASCII text need no escaping
// in the description. The two bytes C3 A9 become "c3a9".
std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable has to be unsigned: where char is signed, a byte from 0x80 up would be
    // negative and index outside the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Value tagged(const char* tag) {
    return Value(Array{Value(tag)});
}
// The payload is moved in, so a deep description is not copied again at every level that wraps it.
Value tagged(const char* tag, Value payload) {
    return Value(Array{Value(tag), std::move(payload)});
}

class Generator {
  public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    // Out of 100 draws 35 are doubles, 15 integers, 15 strings, 5 scalars, 16 objects and 14
    // arrays.
    Sample any(int depth) {
        const auto pick = below(100);
        if (pick < 35) {
            return real();
        }
        if (pick < 50) {
            return integer();
        }
        if (pick < 65) {
            return string();
        }
        // At depth 0 the share of the containers goes to the scalars, which ends the recursion.
        // The test is for exactly 0, so object() and array(), which pass on depth - 1, must be
        // called with a depth of at least 1.
        if (pick < 70 || depth == 0) {
            return scalar();
        }
        return pick < 86 ? object(depth) : array(depth);
    }

    Sample real() {
        const double x = draw_double();
        char bits[17];
        // Sixteen hex digits and the terminator fill the 17 bytes. 1.5 becomes 3ff8000000000000,
        // and the sign of -0.0 survives, as it would not in a rounded decimal text. The cast
        // matches the argument to %llx on platforms where uint64_t is another type of the same
        // width.
        std::snprintf(bits, sizeof bits, "%016llx",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
        return {Value(x), tagged("d", Value(bits))};
    }

    Sample integer() {
        // From 2^53 on, not every integer is a double. 2^53 + 1 lies halfway between two doubles
        // and rounds down to 2^53, while 2^53 + 3 rounds up to 2^53 + 4, both by the rule of the
        // even neighbour. The last entry, 2^64 - 1025, is just under the midpoint of the last gap
        // below 2^64 and so rounds down.
        static constexpr std::uint64_t special_unsigned[] = {
            0,
            1,
            (std::uint64_t{1} << 53) - 1,
            std::uint64_t{1} << 53,
            (std::uint64_t{1} << 53) + 1,
            (std::uint64_t{1} << 53) + 3,
            std::uint64_t{1} << 63,
            std::numeric_limits<std::uint64_t>::max(),
            std::numeric_limits<std::uint64_t>::max() - 1024,
        };
        // The same edges on the negative side. The last entry is -2^63 + 512, halfway between
        // -2^63 and the next double, -2^63 + 1024.
        static constexpr std::int64_t special_signed[] = {
            -1,
            -(std::int64_t{1} << 53) - 1,
            std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::min() + 1,
            -9223372036854775807 + 511,
        };
        const auto pick = below(10);
        if (pick < 4) {
            // A shift of 0 to 63 places gives numbers of every bit length. Without it nearly all
            // of them would have 19 or 20 digits.
            const std::uint64_t n = pick == 0 ? special_unsigned[below(std::size(special_unsigned))]
                                              : rng_() >> below(64);
            // The digits are sent as a string because JavaScript reads a JSON number as a double,
            // which would round the integer before the script ever saw it.
            return {Value(n), tagged("i", Value(std::to_string(n)))};
        }
        if (pick < 6) {
            // A signed integer that is not negative.
            const auto n = static_cast<std::int64_t>(rng_() >> (1 + below(63)));
            return {Value::signed_integer(n), tagged("i", Value(std::to_string(n)))};
        }
        // The shifted number lies between 0 and 2^63 - 1. Negating it and then subtracting 1 gives
        // -1 down to -2^63, the whole negative range without overflow.
        const std::int64_t n = pick == 6
                                   ? special_signed[below(std::size(special_signed))]
                                   : -static_cast<std::int64_t>(rng_() >> (1 + below(63))) - 1;
        return {Value::signed_integer(n), tagged("i", Value(std::to_string(n)))};
    }

    Sample string() {
        // Up to 13 characters, possibly none; the length in bytes can be up to four times that.
        const std::string text = draw_text(below(14));
        return {Value(text), tagged("s", Value(hex_of(text)))};
    }

    Sample scalar() {
        switch (below(3)) {
            case 0:
                return {Value(), tagged("n")};
            case 1:
                return {Value(true), tagged("t")};
            default:
                return {Value(false), tagged("f")};
        }
    }

    Sample object(int depth) {
        // Keys around the edge of being an array index, which decides their place in the output:
        // "4294967294" is the largest index, while "4294967295", "01" and "1e3" are ordinary keys.
        // Names such as "__proto__" and "toString" already mean something on a plain JavaScript
        // object, and the last entries test escaping.
        static const char* const keys[] = {
            "0", "7",  "10",        "4294967294", "01",       "4294967295", "-1",   "",
            "b", "a",  "00",        "1.0",        " 1",       "+1",         "1e3",  "4294967296",
            "2", "99", "__proto__", "length",     "toString", "\xC3\xA9",   "\x7F", "\"\\\n",
        };
        Object object;
        Array members;
        const auto count = below(9);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string key;
            // A quarter of the keys are numbers below 100000, a quarter random text of up to four
            // characters, and half come from the table.
            switch (below(4)) {
                case 0:
                    key = std::to_string(rng_() % 100000);
                    break;
                case 1:
                    key = draw_text(below(5));
                    break;
                default:
                    key = keys[below(std::size(keys))];
                    break;
            }
            // A key is used once per object, so the test does not depend on how either side treats
            // repeats. A skipped key is not replaced, which makes `count` an upper limit.
            if (object.find(key) != nullptr) {
                continue;
            }
            Sample member = any(depth - 1);
            // Members are listed as pairs in an array, which keeps their insertion order; a
            // JavaScript object would already have moved the index keys to the front. This line
            // reads `key` and so must come before the next one, which moves it away.
            members.push_back(Value(Array{Value(hex_of(key)), std::move(member.description)}));
            object.append(std::move(key), std::move(member.value));
        }
        return {Value(std::move(object)), tagged("o", Value(std::move(members)))};
    }

    Sample array(int depth) {
        Array values;
        Array descriptions;
        const auto count = below(7);
        for (std::uint64_t i = 0; i < count; ++i) {
            Sample element = any(depth - 1);
            // Both lists grow together, so the description at a position always belongs to the
            // value at the same position.
            values.push_back(std::move(element.value));
            descriptions.push_back(std::move(element.description));
        }
        return {Value(std::move(values)), tagged("a", Value(std::move(descriptions)))};
    }

  private:
    // `n` must be greater than 0, as it is the divisor.
    std::uint64_t below(std::uint64_t n) { return rng_() % n; }

    double from_text(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

    // The first digit is never 0, so the count is the true number of significant digits, unless
    // the last ones are zeros. A count of 0 still gives one digit.
    std::string digits(std::uint64_t count) {
        std::string out(1, static_cast<char>('1' + below(9)));
        while (out.size() < count) {
            out += static_cast<char>('0' + below(10));
        }
        return out;
    }

    // Returns finite numbers only, because JSON.stringify writes infinities and NaN as null. The
    // cases favour places where the shortest digits or the choice of notation are hard to get
    // right.
    double draw_double() {
        double x = 0;
        switch (below(8)) {
            case 0:
            case 1: {
                // Any finite bit pattern.
                do {
                    // A pattern with all exponent bits set is an infinity or a NaN and is drawn
                    // again. The sign bit is random already, so this case returns at once and
                    // skips the sign choice at the end.
                    x = std::bit_cast<double>(rng_());
                } while (!std::isfinite(x));
                return x;
            }
            // Keeping only the low 52 bits leaves sign and exponent at zero, so the number is
            // below the smallest normal double and may even be 0.
            case 2:
                // Subnormal.
                x = std::bit_cast<double>(rng_() & ((std::uint64_t{1} << 52) - 1));
                break;
            case 3: {
                // A power of ten or one of its neighbours.
                x = from_text("1e" + std::to_string(static_cast<int>(below(634)) - 325));
                const auto step = below(3);
                if (step == 1) {
                    x = std::nextafter(x, 0.0);
                } else if (step == 2) {
                    x = std::nextafter(x, std::numeric_limits<double>::infinity());
                }
                break;
            }
            case 4: {
                // Short decimals near the switches at 1e21 and 1e-7 (and 1e-6).
                const int exponents[] = {19, 20, 21, 22, -5, -6, -7, -8};
                // The digits count towards the size: "12" with e19 is 1.2e20, still written out in
                // full, while "12" with e20 is 1.2e21 and needs an exponent.
                x = from_text(digits(1 + below(17)) + "e" +
                              std::to_string(exponents[below(std::size(exponents))] -
                                             static_cast<int>(below(3))));
                if (below(4) == 0) {
                    // Steps to the adjacent double, whose shortest form usually needs many more
                    // digits than the short decimal it started from.
                    x = std::nextafter(x, below(2) == 0 ? 0.0 : 1e300);
                }
                break;
            }
            case 5:
                // Integers beyond 2^53.
                x = static_cast<double>(rng_() >> below(11));
                break;
            case 6:
                // Integral doubles and short fractions.
                x = below(2) == 0
                        ? static_cast<double>(below(100000))
                        : from_text(digits(1 + below(8)) + "e-" + std::to_string(below(6)));
                break;
            default:
                // Everyday sizes: 1 to 17 digits with an exponent from -30 to 29.
                x = from_text(digits(1 + below(17)) + "e" +
                              std::to_string(static_cast<int>(below(60)) - 30));
                break;
        }
        // One in three changes sign. A zero drawn above can become -0.0 here, which has to be
        // written as "0".
        return below(3) == 0 ? -x : x;
    }

    // Encodes one code point as UTF-8: U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80.
    // Nothing is checked, so the caller must keep out the surrogates and anything above U+10FFFF.
    void append_code_point(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // `length` counts characters, not bytes. The result is always valid UTF-8, so the script can
    // decode the hex without loss.
    std::string draw_text(std::uint64_t length) {
        std::string out;
        for (std::uint64_t i = 0; i < length; ++i) {
            switch (below(9)) {
                case 0:
                case 1:
                    out += static_cast<char>(below(0x20));  // control bytes
                    break;
                case 2: {
                    // Quote and backslash must be escaped. The others are characters some JSON
                    // writers escape as well, though ECMAScript writes them as they are.
                    const char specials[] = {'"', '\\', '/', 0x7F, '\'', '<', ' '};
                    out += specials[below(std::size(specials))];
                    break;
                }
                case 3:
                    out += static_cast<char>(0x20 + below(0x5F));
                    break;
                case 4:
                    append_code_point(out, static_cast<std::uint32_t>(0x80 + below(0x800 - 0x80)));
                    break;
                case 5:
                case 6: {
                    std::uint32_t cp = 0;
                    // Surrogates have no place in UTF-8, so a draw from D800 to DFFF is repeated.
                    do {
                        cp = static_cast<std::uint32_t>(0x800 + below(0x10000 - 0x800));
                    } while (cp >= 0xD800 && cp <= 0xDFFF);
                    append_code_point(out, cp);
                    break;
                }
                case 7: {
                    // U+2028 and U+2029 end a line in some contexts but are written unescaped,
                    // U+FEFF is the byte order mark, and U+E000 is the first code point after the
                    // surrogates.
                    const std::uint32_t specials[] = {0x2028, 0x2029, 0xFEFF,
                                                      0xFFFD, 0xFFFF, 0xE000};
                    append_code_point(out, specials[below(std::size(specials))]);
                    break;
                }
                default:
                    // Code points from U+10000 up take two UTF-16 units in a JavaScript string but
                    // must come back as one four-byte sequence.
                    append_code_point(
                        out, static_cast<std::uint32_t>(0x10000 + below(0x110000 - 0x10000)));
                    break;
            }
        }
        return out;
    }

    std::mt19937_64 rng_;
};

bool node_available() {
    // `command -v` is the shell's own lookup on PATH and starts nothing. Any status but 0,
    // including a failure to run the shell, counts as not available.
    return std::system("command -v node >/dev/null 2>&1") == 0;
}

// Runs the Node.js script over the descriptions, one text per line back.
std::vector<std::string> node_stringify(const std::vector<Sample>& samples) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // input.
    const auto input = std::filesystem::temp_directory_path() /
                       ("vesk-json-stringify-" + std::to_string(::getpid()) + ".txt");
    {
        // The block closes the file, and so flushes it, before the script is started to read it.
        std::ofstream file(input, std::ios::binary);
        for (const Sample& s : samples) {
            // One description per line. A written description holds no raw line break, because
            // text and keys are in hex.
            file << write(s.description).value() << '\n';
        }
    }
    const std::string command =
        "node " VESK_SOURCE_DIR "/tests/core/value/json_stringify_node.mjs '" + input.string() + "'";
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    std::string output;
    char buffer[65536];
    // The pipe is emptied before pclose. A script blocked on a full pipe would never end, and
    // pclose would wait for it for ever.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // pclose waits for the script to finish, so only after it may the input file be removed.
    const int status = ::pclose(pipe);
    std::filesystem::remove(input);
    EXPECT_EQ(status, 0) << command;
    std::istringstream stream(output);
    // Splitting at line feeds is enough, as a line feed inside a string is escaped in JSON text.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(JsonStringifyNode, MatchesEcmaScriptByteForByte) {
    // GTEST_SKIP returns from the test, so a machine without Node.js reports it as skipped and not
    // as failed.
    if (!node_available()) {
        GTEST_SKIP() << "node is not on PATH";
    }
    Generator generator(0x5EED'7E57'0103ULL);
    std::vector<Sample> samples;
    for (int i = 0; i < 1500; ++i) {
        samples.push_back(generator.real());
    }
    for (int i = 0; i < 500; ++i) {
        samples.push_back(generator.integer());
    }
    for (int i = 0; i < 500; ++i) {
        samples.push_back(generator.string());
    }
    // 500 arrays and 1000 objects, each up to four containers deep. With the samples above this
    // makes 4000, all handed to a single run of Node.js.
    for (int i = 0; i < 1500; ++i) {
        samples.push_back(i % 3 == 0 ? generator.array(4) : generator.object(4));
    }

    const std::vector<std::string> expected = node_stringify(samples);
    // Must stop the test: the loop indexes `expected` by sample, and one missing or extra line
    // would pair every later value with the wrong text.
    ASSERT_EQ(expected.size(), samples.size());
    int mismatches = 0;
    // Ends after 20 mismatches, since one wrong rule can affect thousands of values.
    for (std::size_t i = 0; i < samples.size() && mismatches < 20; ++i) {
        const std::string ours = stringify(samples[i].value);
        if (ours != expected[i]) {
            ++mismatches;
            ADD_FAILURE() << "value " << i << ": " << write(samples[i].value).value()
                          << "\n  description: " << write(samples[i].description).value()
                          << "\n  ours:        " << ours << "\n  ECMAScript:  " << expected[i];
        }
    }
}

}  // namespace
}  // namespace vesk_client_core::json

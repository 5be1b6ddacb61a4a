// Arbitrary bytes through both readers behind json::parse: what simdjson's
// reader reads must be exactly what the fallback reads, read in place or from
// a copy, and a text that the fallback refuses it must give up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "core/value/json_reader.hpp"
#include "tests/support/json_identical.hpp"

namespace {

namespace json = vesk_client_core::json;

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\ntext: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string padded(text);
    padded.reserve(size + json::read_padding);

    const auto fast = json::detail::parse_fast(text, false);
    const auto in_place = json::detail::parse_fast(padded, true);
    const auto fallback = json::detail::parse_fallback(text);
    if (fast.has_value() != in_place.has_value() ||
        (fast && !json::testing::identical(*fast, *in_place))) {
        fail("reading in place differs from reading a copy", text);
    }
    if (!fallback) {
        if (fast) {
            fail("only the first reader reads the text", text);
        }
        return 0;
    }
    if (fast && !json::testing::identical(*fast, *fallback)) {
        fail("the readers read the text differently", text);
    }
    return 0;
}

#pragma once

// The two readers behind json::parse, declared for the tests that hold them
// against each other.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/value/json.hpp"

namespace vesk_client_core::json::detail {

// The reader over simdjson's structural index: the value of a text that it
// reads under every rule of json::parse, or nothing for a text that it leaves
// to parse_fallback (every text it refuses, integers beyond 64 bits, numbers
// beyond the doubles, anything inside a container at max_depth). With
// `padded`, the text's storage has json::read_padding readable bytes after it
// and is read in place; otherwise it is copied first.
std::optional<Value> parse_fast(std::string_view text, bool padded);

// nlohmann-json's reader: any text, with a message naming the fault of a
// refused one.
Parsed<Value> parse_fallback(std::string_view text);

}  // namespace vesk_client_core::json::detail

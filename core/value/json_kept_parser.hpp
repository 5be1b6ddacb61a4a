#pragma once

// The simdjson parser that each thread keeps for small texts, shared by the
// two readers of text: json::parse uses only its structural index, the record
// readers its document as well.

#include <cstddef>

namespace simdjson::dom {
class parser;
}  // namespace simdjson::dom

namespace vesk_client_core::json::detail {

// Texts up to this size are read with the kept parser; a larger one with a
// parser of its own that is released with its memory.
inline constexpr std::size_t kept_parser_limit = std::size_t{2} << 20;

// This thread's parser, or nothing when it could not be allocated.
simdjson::dom::parser* kept_parser();

}  // namespace vesk_client_core::json::detail

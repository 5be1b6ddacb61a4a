#pragma once

// Building test texts from parts.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk_client_core::test_support {

// The parts one after the other. Built by appending, since g++ 12 at -O3 warns
// falsely (-Wstringop-overflow, -Warray-bounds) about a literal + a temporary
// std::string.
inline std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) {
        size += part.size();
    }
    std::string out;
    out.reserve(size);
    for (const std::string_view part : parts) {
        out.append(part);
    }
    return out;
}

// The prefix followed by the number in decimal.
inline std::string numbered(std::string_view prefix, std::uint64_t number) {
    return concat({prefix, std::to_string(number)});
}

}  // namespace vesk_client_core::test_support

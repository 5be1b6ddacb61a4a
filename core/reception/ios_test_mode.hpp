#pragma once

// The names of the mobile test modes. Nothing on the desktop selects one; only
// the names and the JSON form are fixed.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/value/record.hpp"

namespace vesk_client_core::ios_test_mode {

enum class IosTestMode : std::uint8_t {
    All = 0,
    Foreground = 1,
    BackgroundCompletion = 2,
    AppRefresh = 3,
    Processing = 4,
    Widget = 5,
    AppIntent = 6,
    ContinuedProcessing = 7,
};

}  // namespace vesk_client_core::ios_test_mode

namespace vesk_client_core::json {

template <>
struct EnumTraits<ios_test_mode::IosTestMode> {
    static constexpr std::array<std::string_view, 8> names{
        "all",    "foreground", "background-completion", "app-refresh", "processing",
        "widget", "app-intent", "continued-processing"};
};

}  // namespace vesk_client_core::json

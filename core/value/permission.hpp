#pragma once

// The permission of the system notification service.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/value/record.hpp"

namespace vesk_client_core::notifications {

enum class Permission : std::uint8_t { NotRequested = 0, Granted = 1, Denied = 2 };

}  // namespace vesk_client_core::notifications

namespace vesk_client_core::json {

template <>
struct EnumTraits<notifications::Permission> {
    static constexpr std::array<std::string_view, 3> names{"not-requested", "granted", "denied"};
};

}  // namespace vesk_client_core::json

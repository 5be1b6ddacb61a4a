/*
 * Numbers the causes of a reception run and gives each a fixed text for JSON. The two lists are
 * tied only by position, so they have to be changed together.
 */
#pragma once

// Why a reception run happens.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/value/record.hpp"

namespace vesk_client_core::scheduling {

enum class SyncTrigger : std::uint8_t {
    Foreground = 0,
    DesktopBackground = 1,
    AndroidService = 2,
    IosBackgroundCompletion = 3,
    IosAppRefresh = 4,
    IosProcessing = 5,
    IosWidget = 6,
    IosAppIntent = 7,
    IosContinuedProcessing = 8,
    Manual = 9,
    NetworkRestored = 10,
};

}  // namespace vesk_client_core::scheduling

namespace vesk_client_core::json {

template <>
struct EnumTraits<scheduling::SyncTrigger> {
    // The position of a text equals the value of its enumerator: Manual = 9 goes with names[9],
    // "manual". Inserting or reordering on one side alone would shift the names without a compile
    // error. If the size is raised but a text is forgotten, the last entry is an empty string; too
    // many texts don't compile.
    static constexpr std::array<std::string_view, 11> names{"foreground",
                                                            "desktop-background",
                                                            "android-service",
                                                            "ios-background-completion",
                                                            "ios-app-refresh",
                                                            "ios-processing",
                                                            "ios-widget",
                                                            "ios-app-intent",
                                                            "ios-continued-processing",
                                                            "manual",
                                                            "network-restored"};
};

}  // namespace vesk_client_core::json

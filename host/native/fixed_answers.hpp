#pragma once

// The answers of the mobile hosts' features that this desktop host does not
// have: continued synchronisation and the test mode. Their arguments are read
// (so a malformed one is refused) and then ignored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/reception/ios_test_mode.hpp"
#include "core/value/record.hpp"

namespace client_lib::native {

namespace continued {

enum class ContinuedAction : std::uint8_t { Status = 0, Submit = 1, Cancel = 2 };

struct ContinuedStatus {
    bool supported = false;
    std::string state = "idle";
    std::uint32_t passes_completed = 0;
    std::uint32_t messages_added = 0;
    std::optional<std::string> reason;
    std::optional<std::string> submission;
};

}  // namespace continued

namespace ios_test_mode {

using vesk_client_core::ios_test_mode::IosTestMode;

struct IosTestSelection {
    bool supported = false;
    IosTestMode mode = IosTestMode::All;
};

}  // namespace ios_test_mode

}  // namespace client_lib::native

namespace vesk_client_core::json {

template <>
struct EnumTraits<client_lib::native::continued::ContinuedAction> {
    static constexpr std::array<std::string_view, 3> names{"status", "submit", "cancel"};
};

template <>
struct RecordTraits<client_lib::native::continued::ContinuedStatus> {
    using R = client_lib::native::continued::ContinuedStatus;
    static constexpr std::string_view name = "struct ContinuedStatus";
    static constexpr auto fields = std::make_tuple(
        field("supported", &R::supported), field("state", &R::state),
        field("passesCompleted", &R::passes_completed), field("messagesAdded", &R::messages_added),
        field("reason", &R::reason), field("submission", &R::submission));
};

template <>
struct RecordTraits<client_lib::native::ios_test_mode::IosTestSelection> {
    using R = client_lib::native::ios_test_mode::IosTestSelection;
    static constexpr std::string_view name = "struct IosTestSelection";
    static constexpr auto fields =
        std::make_tuple(field("supported", &R::supported), field("mode", &R::mode));
};

}  // namespace vesk_client_core::json

#pragma once

// The summary of reception under meta "receptionHistory": when the latest
// attempt started, when a run last reached a relay, and how the latest
// finished attempt ended.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/value/diagnostics.hpp"
#include "core/value/record.hpp"
#include "core/value/result.hpp"
#include "core/store/connection.hpp"

namespace vesk_client_core::store::reception_history {

struct ReceptionHistory {
    std::optional<std::uint64_t> last_attempt_at;
    std::optional<std::uint64_t> last_success_at;
    // Absent while an attempt is under way.
    std::optional<vesk_client_core::diagnostics::Outcome> outcome;

    friend bool operator==(const ReceptionHistory&, const ReceptionHistory&) = default;
};

// Folds a finished run ("sync-finished" entries only) into the stored history,
// inside the writer's transaction.
Result<void> record(Transaction& transaction,
                    const vesk_client_core::diagnostics::Diagnostic& entry);

}  // namespace vesk_client_core::store::reception_history

namespace vesk_client_core::json {

template <>
struct RecordTraits<store::reception_history::ReceptionHistory> {
    using R = store::reception_history::ReceptionHistory;
    static constexpr std::string_view name = "struct ReceptionHistory";
    static constexpr auto fields =
        std::make_tuple(field("lastAttemptAt", &R::last_attempt_at),
                        field("lastSuccessAt", &R::last_success_at), field("outcome", &R::outcome));
};

}  // namespace vesk_client_core::json

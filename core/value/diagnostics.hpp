/*
 * Defines the journal entry as plain comparable data and, in the json namespace, the tables that
 * give its enumerations and fields their JSON names. An entry carries a kind, a trigger, an app
 * state, times, an outcome and a nested set of counters. The enumerations and their name tables
 * are tied together by position, and the field tables by member pointer, so a change to a type has
 * to be made in its table as well.
 */
#pragma once

// The diagnostic journal entry that every finished run and scheduling event
// leaves, with its enumerations and counters.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/value/record.hpp"
#include "core/value/sync_result.hpp"
#include "core/value/sync_trigger.hpp"

namespace vesk_client_core::diagnostics {

// The value is the position of the name in EnumTraits below: ScheduleRejected is 2 and names[2] is
// "schedule-rejected". Inserting an enumerator in the middle shifts the later names.
enum class DiagnosticKind : std::uint8_t {
    SyncFinished = 0,
    ScheduleAccepted = 1,
    ScheduleRejected = 2,
    NotificationAccepted = 3,
    NotificationObserved = 4,
    Expired = 5,
};

// These names double as the reason texts of a run, which outcome_of_reason looks up, so renaming
// one changes which reasons are recognised.
enum class Outcome : std::uint8_t {
    Completed = 0,
    Partial = 1,
    Busy = 2,
    Deadline = 3,
    Cancelled = 4,
    IdentityChanged = 5,
    NoIdentity = 6,
    NoRelays = 7,
    SecretsUnavailable = 8,
    StorageError = 9,
    NetworkError = 10,
    Unknown = 11,
};

enum class AppState : std::uint8_t { Foreground = 0, Background = 1, Extension = 2, Unknown = 3 };

// The counters start at zero, so an entry that is not about a run compares equal to one with no
// activity.
struct Counters {
    std::uint32_t passes = 0;
    std::uint64_t relays = 0;
    std::uint32_t messages = 0;
    std::uint32_t duplicates = 0;
    std::uint32_t rejected = 0;
    std::uint32_t acknowledgements_succeeded = 0;
    std::uint32_t acknowledgements_failed = 0;
    std::uint32_t acknowledgements_deferred = 0;

    friend bool operator==(const Counters&, const Counters&) = default;
};

struct Diagnostic {
    DiagnosticKind kind = DiagnosticKind::SyncFinished;
    scheduling::SyncTrigger trigger = scheduling::SyncTrigger::Foreground;
    AppState app_state = AppState::Unknown;
    // Empty when no request time is known, which keeps that case apart from a time of 0.
    std::optional<std::uint64_t> requested_at;
    std::uint64_t started_at = 0;
    std::uint64_t finished_at = 0;
    std::uint64_t duration_ms = 0;
    // Unknown until set, so an entry without a stated outcome does not read as completed.
    Outcome outcome = Outcome::Unknown;
    Counters counters;

    // The sync-finished entry of a run: counters from the result, the outcome
    // from its reason ("unknown" for any unlisted text).
    static Diagnostic sync(scheduling::SyncTrigger trigger, AppState app_state,
                           const reception::SyncResult& result, std::uint64_t duration_ms);

    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The outcome named exactly by a run reason, "unknown" for any other text.
Outcome outcome_of_reason(std::string_view reason) noexcept;

}  // namespace vesk_client_core::diagnostics

namespace vesk_client_core::json {

template <>
struct EnumTraits<diagnostics::DiagnosticKind> {
    static constexpr std::array<std::string_view, 6> names{
        "sync-finished",         "schedule-accepted",     "schedule-rejected",
        "notification-accepted", "notification-observed", "expired"};
};

template <>
struct EnumTraits<diagnostics::Outcome> {
    // The array size is fixed at 12, but a missing name would leave an empty text at the end
    // instead of failing to compile.
    static constexpr std::array<std::string_view, 12> names{
        "completed",           "partial",          "busy",          "deadline",
        "cancelled",           "identity-changed", "no-identity",   "no-relays",
        "secrets-unavailable", "storage-error",    "network-error", "unknown"};
};

template <>
struct EnumTraits<diagnostics::AppState> {
    static constexpr std::array<std::string_view, 4> names{"foreground", "background", "extension",
                                                           "unknown"};
};

// Both records refuse members they do not define.
template <>
struct RecordTraits<diagnostics::Counters> {
    using R = diagnostics::Counters;
    static constexpr std::string_view name = "struct Counters";
    static constexpr bool deny_unknown = true;
    // Pairs each JSON name in camel case with its member. A counter added to the struct needs an
    // entry here too, or the table does not cover it.
    static constexpr auto fields = std::make_tuple(
        field("passes", &R::passes), field("relays", &R::relays), field("messages", &R::messages),
        field("duplicates", &R::duplicates), field("rejected", &R::rejected),
        field("acknowledgementsSucceeded", &R::acknowledgements_succeeded),
        field("acknowledgementsFailed", &R::acknowledgements_failed),
        field("acknowledgementsDeferred", &R::acknowledgements_deferred));
};

template <>
struct RecordTraits<diagnostics::Diagnostic> {
    using R = diagnostics::Diagnostic;
    static constexpr std::string_view name = "struct Diagnostic";
    static constexpr bool deny_unknown = true;
    // The counters are a record of their own and appear as a nested object under "counters".
    static constexpr auto fields = std::make_tuple(
        field("kind", &R::kind), field("trigger", &R::trigger), field("appState", &R::app_state),
        field("requestedAt", &R::requested_at), field("startedAt", &R::started_at),
        field("finishedAt", &R::finished_at), field("durationMs", &R::duration_ms),
        field("outcome", &R::outcome), field("counters", &R::counters));
};

}  // namespace vesk_client_core::json

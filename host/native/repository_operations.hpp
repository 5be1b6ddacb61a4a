#pragma once

// The 17 operations of "native_repository" as one table, in the order of the
// RepositoryCommand variants: the name the page sends, which generations the
// operation accepts, whether it needs a store ready for reception, and the
// follow-up steps that run after the repository lock is released. The reader
// takes the names from here, the executor the gate and the ready check, the
// blocking body the follow-ups, and the tests all of it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace client_lib::native::commands {

// Which stored sessions and expected generations pass the gate.
enum class Gate {
    // Always, whatever the session and `expectedGeneration`.
    Always,
    // A session whose generation equals `expectedGeneration`, or no session.
    MatchOrNone,
    // Only a session whose generation equals `expectedGeneration`.
    Match,
};

struct OperationRow {
    std::string_view name;
    Gate gate;
    // A session whose `receptionReady` is true before the branch runs.
    bool ready;
    // Follow-ups: restart the poll loop; refresh it, waking it when `wake`;
    // and (`after`) the notification task, the revision and the status.
    bool restart;
    bool wake;
    bool after;
};

enum class OperationKind : std::size_t {
    CreateIdentity,
    ResetIdentity,
    Sign,
    MigrationStatus,
    MigrationBegin,
    MigrationFinish,
    Snapshot,
    ReceptionHistory,
    Diagnostics,
    TakeNotification,
    PublicIdentity,
    PutContact,
    RemoveContact,
    MarkRead,
    DeleteConversation,
    ConfigureRelays,
    UpdateSettings,
};

inline constexpr std::size_t operation_count = 17;

// clang-format off
inline constexpr std::array<OperationRow, operation_count> operation_table{{
    // name                gate               ready  restart wake   after
    {"createIdentity",     Gate::MatchOrNone, false, true,  true,  true},
    {"resetIdentity",      Gate::MatchOrNone, false, true,  true,  true},
    {"sign",               Gate::Match,       true,  false, false, false},
    {"migrationStatus",    Gate::Always,      false, false, true,  true},
    {"migrationBegin",     Gate::Always,      false, false, true,  true},
    {"migrationFinish",    Gate::Always,      false, false, true,  true},
    {"snapshot",           Gate::Match,       true,  false, false, false},
    {"receptionHistory",   Gate::Match,       false, false, false, false},
    {"diagnostics",        Gate::Match,       false, false, false, false},
    {"takeNotification",   Gate::Match,       false, false, false, false},
    {"publicIdentity",     Gate::Always,      true,  false, false, false},
    {"putContact",         Gate::Match,       true,  false, true,  true},
    {"removeContact",      Gate::Match,       true,  false, true,  true},
    {"markRead",           Gate::Match,       true,  false, false, true},
    {"deleteConversation", Gate::Match,       true,  false, true,  true},
    {"configureRelays",    Gate::Match,       true,  false, true,  true},
    {"updateSettings",     Gate::Match,       true,  false, true,  true},
}};
// clang-format on

constexpr const OperationRow& row_of(OperationKind kind) noexcept {
    return operation_table[static_cast<std::size_t>(kind)];
}

// The names in table order, for the reader's "unknown variant" text.
inline constexpr std::array<std::string_view, operation_count> operation_names = [] {
    std::array<std::string_view, operation_count> names{};
    for (std::size_t i = 0; i < operation_count; ++i) {
        names[i] = operation_table[i].name;
    }
    return names;
}();

constexpr std::optional<OperationKind> operation_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < operation_count; ++i) {
        if (operation_table[i].name == name) {
            return static_cast<OperationKind>(i);
        }
    }
    return std::nullopt;
}

}  // namespace client_lib::native::commands

#pragma once

// What "native_repository" does with a command, under the repository lock:
// the session read, the gate on the expected generation, the clean-up of a
// retired identity, the ready check and the operation's branch. The
// follow-up steps after the lock are the handler's (repository.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/store/session.hpp"
#include "core/value/json.hpp"
#include "core/value/result.hpp"
#include "host/native/bridge.hpp"
#include "host/native/repository_command.hpp"

namespace client_lib::native::commands {

// What a command answers on success: a JSON value, or the JSON text of one
// already written (the snapshot of a store revision, SnapshotTexts).
struct RepositoryAnswer {
    RepositoryAnswer(vesk_client_core::json::Value answer) : value(std::move(answer)) {}
    RepositoryAnswer(std::shared_ptr<const std::string> answer) : text(std::move(answer)) {}

    // The answer's JSON text: the text kept, or the value written.
    vesk_client_core::Result<std::string> json_text() const;

    vesk_client_core::json::Value value;
    std::shared_ptr<const std::string> text;
};

// Whether the operation's gate lets the command through: Always does;
// Match needs a session whose generation equals the expected one;
// MatchOrNone also lets it through when the store has no session.
bool passes_gate(Gate gate, const std::optional<vesk_client_core::store::Session>& session,
                 std::optional<std::uint64_t> expected_generation) noexcept;

// Ends a pending removal of a retired identity's keyring item: removes the
// item (none is fine) and then forgets "retiredIdentity". A vault that
// refuses keeps the store as it is. Blocking.
vesk_client_core::Result<void> cleanup_retired_identity(const NativeBridge& bridge);

// The whole command under the repository lock, which it takes, waiting as
// long as it takes, and releases on every path before it returns. Blocking:
// the lock wait has no time limit, so it runs on a pool of its own.
vesk_client_core::Result<RepositoryAnswer> execute_for(
    NativeBridge& bridge, RepositoryCommand command,
    std::optional<std::uint64_t> expected_generation);

}  // namespace client_lib::native::commands

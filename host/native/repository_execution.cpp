/*
 * Carries one repository command from lock to answer. execute_for takes the lock, reads the
 * session once, and passes it through the gate, the clean-up and, where the operation's row asks
 * for it, the ready check; std::visit then picks the overload of Branch for the command. Those
 * earlier steps are what allow many overloads to dereference the session without testing it, so a
 * change to a row's gate or ready flag in operation_table can break a branch here. Failures travel
 * back as Result errors, and the first one ends the command.
 */
#include "host/native/repository_execution.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/crypto/identity.hpp"
#include "core/crypto/notification.hpp"
#include "core/notifications/notification_activation.hpp"
#include "core/reception/run_lock.hpp"
#include "core/relay/transport.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"
#include "core/vault/migration.hpp"
#include "core/vault/vault.hpp"
#include "host/native/operations.hpp"

namespace client_lib::native::commands {

namespace {

namespace json = vesk_client_core::json;
namespace model = vesk_client_core::model;
using vesk_client_core::Error;
using vesk_client_core::Result;
using vesk_client_core::crypto::Identity;
using vesk_client_core::migration::MigrationCoordinator;
using vesk_client_core::store::Session;
using Command = RepositoryCommand;

// {identityPublicKey, encryptionPublicKey, generation}, in this order.
json::Value public_identity(const Identity& identity, std::uint64_t generation) {
    json::Object out;
    out.append("identityPublicKey", json::Value(identity.identity_public_key.view()));
    out.append("encryptionPublicKey", json::Value(identity.encryption_public_key.view()));
    out.append("generation", json::Value(generation));
    return json::Value(std::move(out));
}

// Text that reads as a JSON object or array: every signature of the relay
// protocol is made over the canonical text of one, so signing such text on
// the page's behalf would let the page forge protocol messages of the user.
bool looks_like_protocol_text(std::string_view data) noexcept {
    // The text is not parsed; the first character after trimming decides. "  [1]" and "{hello" are
    // refused, while "note {1}" and blank text pass.
    const std::string_view trimmed = vesk_client_core::notifications::trim_unicode_whitespace(data);
    return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
}

// One branch per operation; the gate, the clean-up and (for the operations
// that ask for it) the ready check have passed.
class Branch {
  public:
    // Holds references to the bridge and to the caller's session, so a Branch must not outlive the
    // execute_for call that built it.
    Branch(NativeBridge& bridge, const std::optional<Session>& session)
        : bridge_(bridge), session_(session), coordinator_(bridge.database, bridge.vault) {}

    // Ends with a new session by one of two ways: the migration steps when the store has none, or
    // a replacement of the current identity. Both set `generation`, which the final check compares
    // with the store before the public keys are answered.
    Result<RepositoryAnswer> operator()(Command::CreateIdentity& command) const {
        std::optional<Identity> made;
        if (command.seed) {
            made.emplace(Identity::from_seed(command.seed->bytes()));
            // The seed is dropped as soon as the keys are derived, before the slower keyring and
            // store work, instead of living until the command ends.
            command.seed.reset();
        } else {
            VESK_TRY_ASSIGN(made, Identity::generate());
        }
        const Identity& identity = *made;
        const std::string key(identity.identity_public_key.view());

        std::uint64_t generation = 0;
        if (!session_) {
            // A first identity is handed over as a legacy import of no data.
            model::LegacyData legacy;
            legacy.origins = std::move(command.origins);
            legacy.relay_mode = model::RelayMode::Configured;
            VESK_TRY_ASSIGN(const auto receipt, coordinator_.begin(identity, legacy));
            VESK_TRY(coordinator_.finish(receipt));
            generation = receipt.generation;
        } else {
            // Replacing the identity keeps the stored relays; the command's
            // origins are not used.
            VESK_TRY(vesk_client_core::vault::save_verified(*bridge_.vault, identity));
            // The keyring item is saved before the store names the identity, so a failure in
            // between cannot leave the store pointing at keys that were not saved.
            if (auto replaced = bridge_.database.replace_identity(*session_, key); !replaced) {
                // No item may keep secret keys that no stored identity names;
                // the same seed twice writes the session's own item, which stays.
                if (key != session_->identity) {
                    (void)bridge_.vault->remove(key);
                }
                // The store's error is the one reported; the outcome of the removal above is
                // ignored so that it cannot hide the cause.
                return replaced.error();
            }
            // A vault that refuses here fails the command although the identity is already
            // replaced. The retired name stays in the store, and the clean-up of a later command
            // tries again.
            VESK_TRY(cleanup_retired_identity(bridge_));
            // session_ still describes the replaced identity, so the new generation is counted
            // from it: 4 becomes 5.
            generation = session_->generation + 1;
        }
        VESK_TRY(bridge_.database.check_session(Session{key, generation}));
        return public_identity(identity, generation);
    }

    // Without a session there is nothing to clear, but the remaining steps still run. If clearing
    // fails, the command returns first, leaving running operations and the visible peer untouched.
    Result<RepositoryAnswer> operator()(Command::ResetIdentity&) const {
        if (session_) {
            VESK_TRY(bridge_.database.clear(*session_));
        }
        cancel_all(bridge_);
        bridge_.visibility->clear();
        VESK_TRY(cleanup_retired_identity(bridge_));
        return json::Value(nullptr);
    }

    Result<RepositoryAnswer> operator()(Command::Sign& command) const {
        if (looks_like_protocol_text(command.data)) {
            return Error::InvalidEncoding;
        }
        VESK_TRY_ASSIGN(const Identity identity, secrets().load(*session_));
        // The session is checked again after the keyring read, so no signature is made for a
        // session that the store no longer confirms.
        VESK_TRY(bridge_.database.check_session(*session_));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(command.data.data());
        VESK_TRY_ASSIGN(std::string signature, identity.sign({bytes, command.data.size()}));
        return json::Value(std::move(signature));
    }

    Result<RepositoryAnswer> operator()(Command::MigrationStatus&) const {
        // No receipt to resume is a normal answer, null, and not an error.
        VESK_TRY_ASSIGN(const auto receipt, coordinator_.resume());
        return receipt ? json::to_value(*receipt) : json::Value(nullptr);
    }

    Result<RepositoryAnswer> operator()(Command::MigrationBegin& command) const {
        VESK_TRY_ASSIGN(const auto receipt, coordinator_.begin(command.identity, command.data));
        return json::to_value(receipt);
    }

    Result<RepositoryAnswer> operator()(Command::MigrationFinish& command) const {
        VESK_TRY(coordinator_.finish(command.receipt));
        return json::Value(nullptr);
    }

    Result<RepositoryAnswer> operator()(Command::Snapshot&) const { return snapshot(); }

    Result<RepositoryAnswer> operator()(Command::ReceptionHistory&) const {
        VESK_TRY_ASSIGN(const auto history, bridge_.database.reception_history(*session_));
        return json::to_value(history);
    }

    Result<RepositoryAnswer> operator()(Command::Diagnostics&) const {
        const std::uint64_t now = vesk_client_core::transport::SystemClock().now_ms();
        VESK_TRY_ASSIGN(const auto entries, bridge_.database.diagnostics(*session_, now));
        return json::to_value(entries);
    }

    Result<RepositoryAnswer> operator()(Command::TakeNotification&) const {
        VESK_TRY_ASSIGN(const auto destination,
                        vesk_client_core::notification_activation::activations().take(
                            bridge_.database, *session_));
        return destination ? destination->to_value() : json::Value(nullptr);
    }

    // The gate is Always, so no expected generation is needed; the session dereferenced here is
    // guaranteed by the ready check alone.
    Result<RepositoryAnswer> operator()(Command::PublicIdentity&) const {
        VESK_TRY_ASSIGN(const Identity identity, secrets().load(*session_));
        VESK_TRY(bridge_.database.check_session(*session_));
        return public_identity(identity, session_->generation);
    }

    // Like the other changing operations below, answers with a snapshot taken after the change and
    // under the same lock, so the page sees its own change in the reply.
    Result<RepositoryAnswer> operator()(Command::PutContact& command) const {
        VESK_TRY(bridge_.database.put_contact(*session_, command.contact));
        return snapshot();
    }

    Result<RepositoryAnswer> operator()(Command::RemoveContact& command) const {
        VESK_TRY(bridge_.database.remove_contact(*session_, command.identity));
        return snapshot();
    }

    Result<RepositoryAnswer> operator()(Command::MarkRead& command) const {
        // Only the conversation on screen is read; any other peer stays unread.
        const std::optional<std::string> visible = bridge_.visibility->visible_peer();
        // A peer that is not on screen is no failure: nothing is written and the current snapshot
        // is answered.
        if (visible && *visible == command.peer) {
            VESK_TRY(bridge_.database.mark_read(*session_, command.peer));
        }
        return snapshot();
    }

    Result<RepositoryAnswer> operator()(Command::DeleteConversation& command) const {
        VESK_TRY(bridge_.database.delete_conversation(*session_, command.peer));
        return snapshot();
    }

    Result<RepositoryAnswer> operator()(Command::ConfigureRelays& command) const {
        VESK_TRY(bridge_.database.configure_relays(*session_, command.origins, command.mode));
        return snapshot();
    }

    Result<RepositoryAnswer> operator()(Command::UpdateSettings& command) const {
        VESK_TRY(bridge_.database.update_settings(*session_, command.settings));
        return snapshot();
    }

  private:
    vesk_client_core::vault::VaultSecrets secrets() const {
        return vesk_client_core::vault::VaultSecrets(bridge_.vault);
    }

    Result<RepositoryAnswer> snapshot() const {
        VESK_TRY_ASSIGN(SnapshotTexts::Text text,
                        bridge_.snapshots.text(bridge_.database, *session_));
        // Fills `text` and leaves `value` at its default; readers of the answer must therefore
        // test `text` first.
        return RepositoryAnswer(std::move(text));
    }

    NativeBridge& bridge_;
    // The session as read at the start of the command; it is not refreshed when a branch changes
    // the store.
    const std::optional<Session>& session_;
    MigrationCoordinator coordinator_;
};

// A session ready for reception: "identity not initialized" without one,
// "persistent storage failed" while the hand-over is unfinished.
Result<void> ready_check(const NativeBridge& bridge, const std::optional<Session>& session) {
    if (!session) {
        return Error::IdentityNotInitialized;
    }
    VESK_TRY_ASSIGN(const bool ready, bridge.database.reception_ready(*session));
    if (!ready) {
        return Error::StorageFailed;
    }
    return vesk_client_core::ok();
}

}  // namespace

bool passes_gate(Gate gate, const std::optional<Session>& session,
                 std::optional<std::uint64_t> expected_generation) noexcept {
    // With a stored generation of 3, Match accepts an expected 3 and refuses 2 or a missing value.
    // MatchOrNone does the same, but without a session it accepts whatever was expected, even a
    // number.
    switch (gate) {
        case Gate::Always:
            return true;
        case Gate::MatchOrNone:
            if (!session) {
                return true;
            }
            [[fallthrough]];
        case Gate::Match:
            return session && expected_generation && *expected_generation == session->generation;
    }
    return false;
}

Result<void> cleanup_retired_identity(const NativeBridge& bridge) {
    VESK_TRY_ASSIGN(const std::optional<std::string> retired, bridge.database.retired_identity());
    if (!retired) {
        return vesk_client_core::ok();
    }
    // The item goes first and the store forgets the name second. If the process stops in between,
    // the name is still there and the removal is simply repeated; the other order could leave keys
    // that nothing names.
    VESK_TRY(bridge.vault->remove(*retired));
    return bridge.database.confirm_vault_removal(*retired);
}

Result<std::string> RepositoryAnswer::json_text() const {
    if (text) {
        return std::string(*text);
    }
    auto written = json::write(value);
    if (!written) {
        return Error::InvalidEncoding;
    }
    return std::move(*written);
}

Result<RepositoryAnswer> execute_for(NativeBridge& bridge, RepositoryCommand command,
                                std::optional<std::uint64_t> expected_generation) {
    // Released on every path out of here, before the follow-up steps.
    VESK_TRY_ASSIGN(const auto lock,
                    vesk_client_core::run_lock::RepositoryLock::acquire(bridge.database.path()));
    // Read after the lock is held, so another holder of the lock cannot change the session between
    // this read and the branch.
    VESK_TRY_ASSIGN(const std::optional<Session> session, bridge.database.session());
    const OperationRow& row = command.row();
    // Refused before the clean-up, so a command meant for another generation changes neither
    // keyring nor store.
    if (!passes_gate(row.gate, session, expected_generation)) {
        return Error::IdentityChanged;
    }
    // A failure here ends any command that passed the gate, even one that would only read.
    VESK_TRY(cleanup_retired_identity(bridge));
    const Branch branch(bridge, session);
    if (row.ready) {
        VESK_TRY(ready_check(bridge, session));
    }
    // `command` is this function's own copy and not const, so the overloads may move members out
    // of it or reset them.
    return std::visit(branch, command.operation);
}

}  // namespace client_lib::native::commands

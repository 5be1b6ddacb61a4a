#pragma once

// The store handle. A Database holds only the path of the SQLite file; every
// operation takes a connection of its own for the time it runs (an idle one
// kept for the path, or a new one: core/store/keeper.hpp), runs at most one
// transaction on it and gives it back before it returns, so copies of the
// handle may be used on any number of threads at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/value/diagnostics.hpp"
#include "core/value/model.hpp"
#include "core/crypto/notification.hpp"
#include "core/value/permission.hpp"
#include "core/value/result.hpp"
#include "core/store/connection.hpp"
#include "core/store/notification_receipts.hpp"
#include "core/store/reception_history.hpp"
#include "core/store/session.hpp"
#include "core/store/snapshot_update.hpp"

namespace vesk_client_core::store {

class Database {
  public:
    // Opens or creates the file, switches it to write-ahead journaling and runs
    // the schema batch. It also registers the path in the process-wide cache
    // of connections (core/store/keeper.hpp) and leaves its connection there,
    // so that later operations reuse open connections.
    static Result<Database> open(std::string path);

    const std::string& path() const noexcept { return path_; }

    // An open connection to the file (flags, busy timeout and pragmas as every
    // operation needs them), for one operation at a time; or StorageFailed.
    Result<Connection> connect() const;

    // --- Session and counters --------------------------------------------------

    // The stored identity and generation; nothing when no identity is stored.
    Result<std::optional<Session>> session() const;
    Result<void> check_session(const Session& session) const;
    Result<std::uint64_t> generation() const;
    Result<std::uint64_t> revision(const Session& session) const;
    // A required meta value under the session test. Instances: bool, text, list
    // of texts, RelayMode, RelayState, ReceptionSettings.
    template <class T>
    Result<T> read_value(const Session& session, std::string_view key) const;

    // --- Identity switch and reset ---------------------------------------------

    Result<void> replace_identity(const Session& session, std::string_view identity) const;
    Result<void> clear(const Session& session) const;
    Result<std::optional<std::string>> retired_identity() const;
    Result<void> confirm_vault_removal(std::string_view identity) const;

    // --- Contacts, conversations and messages ----------------------------------

    Result<void> put_contact(const Session& session, const model::Contact& contact) const;
    Result<std::optional<model::Contact>> contact(const Session& session,
                                                  std::string_view identity) const;
    Result<void> remove_contact(const Session& session, std::string_view identity) const;
    // True when stored, false when the same copy was already stored.
    Result<bool> receive(const Session& session, const model::Message& message,
                         std::optional<std::string_view> visible_peer) const;
    Result<bool> record_sent(const Session& session, const model::Message& message) const;
    Result<void> mark_read(const Session& session, std::string_view peer) const;
    Result<void> delete_conversation(const Session& session, std::string_view peer) const;

    // --- Snapshot, settings and relay configuration -----------------------------

    Result<model::Snapshot> snapshot(const Session& session) const;
    // The snapshot apart from the messages, with the message rows stored after
    // `after` and which of the kept peers lost their rows; one deferred
    // transaction (core/store/snapshot_update.hpp).
    Result<SnapshotUpdate> snapshot_update(const Session& session, std::int64_t after,
                                           const std::vector<KeptPeer>& kept) const;
    Result<void> update_settings(const Session& session,
                                 const model::ReceptionSettings& settings) const;
    Result<void> configure_relays(const Session& session, const std::vector<std::string>& origins,
                                  model::RelayMode mode) const;
    Result<bool> reception_ready(const Session& session) const;
    Result<std::uint64_t> notification_badge() const;

    // --- Notification rows and receipts ------------------------------------------

    Result<std::optional<std::string>> notification_peer(const Session& session,
                                                         std::string_view id) const;
    Result<std::optional<vesk_client_core::notifications::Notification>> prepare_notification(
        const Session& session, std::string_view id, std::optional<std::string_view> visible_peer,
        vesk_client_core::notifications::Permission permission) const;
    Result<std::vector<std::string>> pending_notifications(const Session& session) const;
    Result<bool> notification_submitted(const Session& session, std::string_view id) const;
    Result<bool> notification_is_allowed(const Session& session, std::string_view id) const;
    Result<std::vector<std::string>> suppressed_notifications(const Session& session) const;
    Result<std::optional<store::notification_receipts::NotificationReceipt>> notification_receipt(
        std::string_view id) const;
    Result<void> save_notification_receipt(
        const Session& session,
        const store::notification_receipts::NotificationReceipt& receipt) const;
    Result<void> forget_notification_receipt(
        const store::notification_receipts::NotificationReceipt& receipt) const;
    Result<std::vector<store::notification_receipts::NotificationReceipt>>
    retired_notification_receipts() const;

    // --- Diagnostics and reception history ---------------------------------------

    Result<void> record_diagnostic(const Session& session,
                                   const vesk_client_core::diagnostics::Diagnostic& entry,
                                   std::uint64_t now) const;
    // Newest first.
    Result<std::vector<vesk_client_core::diagnostics::Diagnostic>> diagnostics(
        const Session& session, std::uint64_t now) const;
    Result<void> reception_started(const Session& session, std::uint64_t start) const;
    Result<store::reception_history::ReceptionHistory> reception_history(
        const Session& session) const;

    // --- Legacy import ---------------------------------------------------------------
    // Defined with store::migration and store::migration_verification.

    // Sets up the identity with the legacy data in one transaction, provided
    // the store's generation is still the expected one and no other identity is
    // stored; an import already made for the same identity is returned as it is.
    Result<Session> import_legacy_at(std::uint64_t expected_generation, std::string_view identity,
                                     const model::LegacyData& legacy) const;
    // Checks that every imported row and value reads back equal to the legacy
    // data, then marks the import verified.
    Result<void> verify_import(const Session& session, const model::LegacyData& legacy) const;
    // Marks a verified import with the given digest ready for reception.
    Result<void> finish_migration(const Session& session, std::string_view digest) const;

    // --- Relay state ---------------------------------------------------------------------
    // Defined in core/store/relay_state.cpp.

    // The one transaction of every change to the stored relay state: under the
    // session test it reads "relayState" and "origins" (both required, absent is
    // StorageFailed), applies the change to the relay state with the origins
    // beside it, writes the state back and raises the revision, whether or not
    // the change altered anything. The result is the change's own.
    template <class Change>
    auto edit_relay_state(const Session& session, Change&& change) const -> Result<
        std::invoke_result_t<Change&, model::RelayState&, const std::vector<std::string>&>>;

  private:
    using RelayStateChange =
        std::function<void(model::RelayState& state, const std::vector<std::string>& origins)>;
    Result<void> change_relay_state(const Session& session, const RelayStateChange& change) const;

    explicit Database(std::string path) noexcept : path_(std::move(path)) {}
    std::string path_;
};

template <class Change>
auto Database::edit_relay_state(const Session& session, Change&& change) const
    -> Result<std::invoke_result_t<Change&, model::RelayState&, const std::vector<std::string>&>> {
    using R = std::invoke_result_t<Change&, model::RelayState&, const std::vector<std::string>&>;
    if constexpr (std::is_void_v<R>) {
        return change_relay_state(session, std::ref(change));
    } else {
        std::optional<R> outcome;
        VESK_TRY(change_relay_state(
            session, [&](model::RelayState& state, const std::vector<std::string>& origins) {
                outcome.emplace(change(state, origins));
            }));
        return std::move(*outcome);
    }
}

}  // namespace vesk_client_core::store

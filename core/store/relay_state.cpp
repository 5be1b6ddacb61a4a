/*
 * Applies a caller's edit to the stored relay state as one read, change and write under the write
 * lock, so no other writer's update is lost in between.
 */
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/meta.hpp"

namespace vesk_client_core::store {

Result<void> Database::change_relay_state(const Session& session,
                                          const RelayStateChange& change) const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    VESK_TRY_ASSIGN(Transaction transaction, Transaction::immediate(connection));
    VESK_TRY(check(connection, session));
    VESK_TRY_ASSIGN(model::RelayState state, required<model::RelayState>(connection, "relayState"));
    VESK_TRY_ASSIGN(const std::vector<std::string> origins,
                    required<std::vector<std::string>>(connection, "origins"));
    // Runs inside the transaction; the revision rises even if the state comes back unchanged.
    change(state, origins);
    VESK_TRY(set(connection, "relayState", state));
    VESK_TRY(bump(transaction));
    return transaction.commit();
}

}  // namespace vesk_client_core::store

#include "core/store/migration.hpp"

#include <optional>

#include "core/store/meta.hpp"

namespace vesk_client_core::store {

Result<std::uint64_t> Database::generation() const {
    VESK_TRY_ASSIGN(Connection connection, connect());
    return required<std::uint64_t>(connection, "generation");
}

Result<bool> Database::reception_ready(const Session& session) const {
    return read_value<bool>(session, "receptionReady");
}

}  // namespace vesk_client_core::store

#pragma once

// The store's side of setting up an identity: the generation counter, the
// readiness flag that sending and reception require, and the import of the
// legacy data (Database::import_legacy_at and finish_migration; the check of
// the import is in core/store/migration_verification.hpp).

#include <string>

#include "core/value/model.hpp"
#include "core/value/result.hpp"
#include "core/store/connection.hpp"
#include "core/store/database.hpp"

namespace vesk_client_core::store::migration {

// The tests legacy data passes before anything is written: distinct
// conversation peers (StorageFailed), contact keys that are canonical
// base64url of 32 bytes, taken in list order, the identity key before the
// encryption key (InvalidEncoding), and origins that parse as relay addresses
// (InvalidRelayAddress).
Result<void> validate_import(const model::LegacyData& legacy);

// Inserts the contacts, the conversations and the messages (by ascending key,
// each list in its order, filed under the key) inside the open transaction. A
// repeated contact key or message fails with StorageFailed.
Result<void> import_rows(Transaction& transaction, const model::LegacyData& legacy);

// The "migrationDigest" of the legacy data: the request hash of its JSON value.
// The import takes it after writing every row and value, whose writer refuses
// a number that has no JSON text (InvalidEncoding).
Result<std::string> digest(const model::LegacyData& legacy);

}  // namespace vesk_client_core::store::migration

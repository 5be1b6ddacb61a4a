#pragma once

// The store's side of setting up an identity: the generation counter and the
// readiness flag that sending and reception require. The import of legacy
// data (validate_import, import_rows and the Database operations
// import_legacy_at, verify_import, finish_migration) belongs here too.

#include "core/store/database.hpp"

namespace vesk_client_core::store::migration {}  // namespace vesk_client_core::store::migration

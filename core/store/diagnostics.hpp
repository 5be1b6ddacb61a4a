#pragma once

// The diagnostic journal: one row per entry, kept for seven days and at most
// 1000 rows (Database::record_diagnostic and Database::diagnostics). Nothing
// here raises the revision.

#include <cstdint>

#include "core/value/result.hpp"
#include "core/store/connection.hpp"

namespace vesk_client_core::store::diagnostics {

// How long an entry is kept: seven days in milliseconds.
inline constexpr std::uint64_t retention_ms = 604'800'000;
// The most entries kept.
inline constexpr std::uint64_t retention_rows = 1000;

// Deletes the entries recorded more than retention_ms before now, then all
// but the newest retention_rows, inside the caller's transaction.
Result<void> prune(Transaction& transaction, std::uint64_t now);

}  // namespace vesk_client_core::store::diagnostics

#pragma once

// The dock badge: the sum of the conversations' unread counts.

#include <cstdint>

#include "core/value/result.hpp"
#include "core/store/connection.hpp"

namespace vesk_client_core::store::overview {

// The sum of "unread" over every conversation, read with SQLite's JSON
// operator from the stored bodies. Every failure is StorageFailed: a body
// without "unread", a value that is no unsigned integer, a sum past 2^64 - 1.
Result<std::uint64_t> unread_count(Connection& connection);

}  // namespace vesk_client_core::store::overview

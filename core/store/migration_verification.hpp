#pragma once

// The check that an import reads back exactly as it was handed over
// (Database::verify_import): rows, their order, and the kinds of the numbers
// in them (5 and 5.0 differ).

#include <string_view>
#include <vector>

#include "core/value/result.hpp"
#include "core/store/connection.hpp"

namespace vesk_client_core::store::migration_verification {

// Runs the query (one text column of JSON bodies) in the open transaction: the
// array of the bodies as JSON values, in query order, must equal the JSON
// value of the records; otherwise StorageFailed. A body that does not parse is
// InvalidEncoding. Instances: model::Contact, model::Conversation.
template <class R>
Result<void> same_rows(Transaction& transaction, std::string_view query,
                       const std::vector<R>& records);

}  // namespace vesk_client_core::store::migration_verification

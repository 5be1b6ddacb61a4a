#pragma once

// Legacy data as the web interface hands it over, for the migration tests.

#include <string>

#include "core/value/model.hpp"

namespace vesk_client_core::store::testing {

// For the user `me`: two contacts (one without a name), their two
// conversations, messages in both directions under both peers (timestamps of
// both number kinds), two origins, automatic relay mode and one known relay.
model::LegacyData sample_legacy(const std::string& me);

// No contacts, conversations or messages; one origin.
model::LegacyData empty_legacy();

}  // namespace vesk_client_core::store::testing

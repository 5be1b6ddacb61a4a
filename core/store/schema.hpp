#pragma once

#include <string_view>

namespace vesk_client_core::store {

// The batch that every open runs: it creates the seven tables and seeds the
// two counters on a new file and changes nothing on an existing one. Its text
// is part of the file format (942 bytes).
extern const std::string_view schema;

}  // namespace vesk_client_core::store

#pragma once

// The identity-generation check of the commands on user data: the stored
// session must exist and carry exactly the generation the caller names.

#include <cstdint>

#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/value/result.hpp"
#include "shell/core/failure.hpp"

namespace client_lib::native {

// The store's session when its generation equals the expected one. A failed
// read answers its error's text, no identity "identity not initialized", and
// another generation, older or newer, "identity changed".
vesk_client_core::Result<vesk_client_core::store::Session, vesk_shell::Failure> check_generation(
    const vesk_client_core::store::Database& database, std::uint64_t expected_generation);

}  // namespace client_lib::native

/*
 * Reads the stored session once and hands back that same object when its generation matches, so
 * the caller works with exactly the session that was checked.
 */
#include "host/native/session_check.hpp"

namespace client_lib::native {

using vesk_client_core::Error;

vesk_client_core::Result<vesk_client_core::store::Session, vesk_shell::Failure> check_generation(
    const vesk_client_core::store::Database& database, std::uint64_t expected_generation) {
    auto read = database.session();
    if (!read) {
        return vesk_shell::failure(read.error());
    }
    // A successful read can still hold no session.
    if (!*read) {
        return vesk_shell::failure(Error::IdentityNotInitialized);
    }
    if ((*read)->generation != expected_generation) {
        return vesk_shell::failure(Error::IdentityChanged);
    }
    return std::move(**read);
}

}  // namespace client_lib::native

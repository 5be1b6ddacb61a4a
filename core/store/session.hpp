#pragma once

#include <cstdint>
#include <string>

namespace vesk_client_core::store {

// The own identity and the generation it belongs to, as read from the store.
// Every operation on user data takes one and is refused with IdentityChanged
// once either field no longer matches the file.
struct Session {
    std::string identity;  // the identity public key, base64url
    std::uint64_t generation = 0;

    friend bool operator==(const Session&, const Session&) = default;
};

}  // namespace vesk_client_core::store

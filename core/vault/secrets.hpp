#pragma once

// The keys of the current session, as the sending and reception engines and
// the migration obtain them. Implementations are held as shared objects and
// used from any thread.

#include "core/crypto/identity.hpp"
#include "core/value/result.hpp"
#include "core/store/session.hpp"

namespace vesk_client_core::reception {

class Secrets {
  public:
    virtual ~Secrets() = default;

    // The identity of the session, or an error. The identity wipes itself when
    // dropped.
    virtual Result<crypto::Identity> load(const store::Session& session) const = 0;
};

}  // namespace vesk_client_core::reception

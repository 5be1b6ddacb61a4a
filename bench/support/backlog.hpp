#pragma once

// A backlog of envelopes for the reception benchmarks, sealed beforehand.

#include <cstddef>
#include <string>
#include <vector>

#include "core/crypto/envelope.hpp"
#include "core/crypto/identity.hpp"
#include "core/value/result.hpp"

namespace vesk_bench {

// `count` envelopes from one identity to another, timestamped now, carrying
// "message I of the backlog" under the message id prefix + I.
vesk_client_core::Result<std::vector<vesk_client_core::crypto::Envelope>> seal_backlog(
    const vesk_client_core::crypto::Identity& from, const vesk_client_core::crypto::Identity& to,
    std::size_t count, const std::string& prefix);

}  // namespace vesk_bench

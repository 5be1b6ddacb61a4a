/*
 * Seals numbered test messages one after another, all under a single timestamp read before the
 * loop, and returns them in order; a count of zero gives an empty vector.
 */
#include "bench/support/backlog.hpp"

#include <array>
#include <cstdint>

#include "core/crypto/codec.hpp"
#include "core/crypto/random.hpp"
#include "core/relay/transport.hpp"

namespace vesk_bench {

using namespace vesk_client_core;

Result<std::vector<crypto::Envelope>> seal_backlog(const crypto::Identity& from,
                                                   const crypto::Identity& to, std::size_t count,
                                                   const std::string& prefix) {
    std::vector<crypto::Envelope> envelopes;
    envelopes.reserve(count);
    const std::uint64_t now = transport::SystemClock().now_ms();
    for (std::size_t i = 0; i < count; ++i) {
        // A nonce must not repeat under the same pair of keys, so every message draws its own.
        std::array<std::uint8_t, 24> nonce{};
        if (!crypto::fill_random(nonce)) {
            return Error::InvalidEnvelope;
        }
        const std::string text = "message " + std::to_string(i) + " of the backlog";
        // With the prefix "m" and i = 2, the id is "m2" and the text "message 2 of the backlog".
        VESK_TRY_ASSIGN(crypto::Envelope envelope,
                        crypto::Envelope::encrypt(
                            from, to.identity_public_key.view(), to.encryption_public_key.view(),
                            crypto::as_bytes(text), now, prefix + std::to_string(i), nonce));
        envelopes.push_back(std::move(envelope));
    }
    return envelopes;
}

}  // namespace vesk_bench

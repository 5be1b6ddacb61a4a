#pragma once

#include <cstdint>
#include <string_view>

namespace vesk_client_core::error {

// The one failure type of the messaging core. Kinds carry no payload; their
// display text is the only form in which a failure leaves the core.
enum class Error : std::uint8_t {
    // The store holds no identity (a send or run before set-up).
    IdentityNotInitialized = 0,
    // No relay may be used: no configured origin and no known relay allowed.
    NoAllowedRelays = 1,
    // A malformed text, key, signature length, identifier or JSON value.
    InvalidEncoding = 2,
    // Identity keys that do not hold together, a missing contact, a failed random source.
    InvalidIdentity = 3,
    // A signature or relay answer that does not verify or is not bound to its request.
    InvalidSignature = 4,
    // An envelope or message outside the limits: wrong addressee, timestamp, size or id.
    InvalidEnvelope = 5,
    // A sealed box that does not open under the shared key.
    DecryptionFailed = 6,
    // A relay address that is not host, colon and port.
    InvalidRelayAddress = 7,
    // A relay answered with another type or data than the request expects.
    UnexpectedRelayResponse = 8,
    // A relay answer longer than the transport's limit.
    ResponseTooLarge = 9,
    // The operation's deadline passed.
    DeadlineReached = 10,
    // The operation's cancellation token was cancelled.
    Cancelled = 11,
    // The caller's session no longer matches the store's identity and generation.
    IdentityChanged = 12,
    // A run or notification lock was not obtained.
    AlreadyRunning = 13,
    // No relay could be reached, or a job ended without an answer.
    NetworkUnavailable = 14,
    // Any database failure, a missing required value, a counter that cannot grow.
    StorageFailed = 15,
    // A stored message differs from its new copy.
    MessageConflict = 16,
    // The keyring could not be reached, refused access or holds no usable item.
    SecretsUnavailable = 17,
    // The system notification service did not answer or refused.
    NotificationServiceUnavailable = 18,
};

inline constexpr int kind_count = 19;

// The fixed English display text of a kind.
std::string_view display(Error kind) noexcept;

}  // namespace vesk_client_core::error

namespace vesk_client_core {
using error::Error;
}

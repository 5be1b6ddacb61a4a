/*
 * Maps each error kind to a fixed English text through one switch. The texts are string literals,
 * so the returned views stay valid for the whole run of the program.
 */
#include "core/value/error.hpp"

namespace vesk_client_core::error {

std::string_view display(Error kind) noexcept {
    // The switch has no default, which lets a compiler that warns about unhandled enumerators
    // point out a new kind without a text.
    switch (kind) {
        case Error::IdentityNotInitialized:
            return "identity not initialized";
        case Error::NoAllowedRelays:
            return "no allowed relays";
        case Error::InvalidEncoding:
            return "invalid encoding";
        case Error::InvalidIdentity:
            return "invalid identity";
        case Error::InvalidSignature:
            // One text covers both causes of this kind: a signature that does not verify and an
            // answer not bound to its request.
            return "invalid signature or response binding";
        case Error::InvalidEnvelope:
            return "invalid envelope";
        case Error::DecryptionFailed:
            return "decryption failed";
        case Error::InvalidRelayAddress:
            return "invalid relay address";
        case Error::UnexpectedRelayResponse:
            return "unexpected relay response";
        case Error::ResponseTooLarge:
            return "response exceeds size limit";
        case Error::DeadlineReached:
            return "operation deadline reached";
        case Error::Cancelled:
            return "operation cancelled";
        case Error::IdentityChanged:
            return "identity changed";
        case Error::AlreadyRunning:
            return "operation already running";
        case Error::NetworkUnavailable:
            return "network unavailable";
        case Error::StorageFailed:
            return "persistent storage failed";
        case Error::MessageConflict:
            return "stored message conflicts with received copy";
        case Error::SecretsUnavailable:
            return "secrets unavailable";
        case Error::NotificationServiceUnavailable:
            return "notification service unavailable";
    }
    // Reached only with a value outside the enumeration, such as one cast from a number.
    return "invalid encoding";
}

}  // namespace vesk_client_core::error

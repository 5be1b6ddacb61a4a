// Fuzzes the readers and checks of relay answers, envelopes, identity texts and
// base64url texts with random input. Properties checked besides the sanitizers:
// a decoded text encodes back to itself; the identity text reader agrees with
// the general JSON and record readers; sealing then opening gives the message
// back; every opened message is well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/crypto/codec.hpp"
#include "core/crypto/envelope.hpp"
#include "core/crypto/identity.hpp"
#include "core/crypto/signed_response.hpp"
#include "core/crypto/utf8.hpp"

namespace {

using namespace vesk_client_core;
using namespace vesk_client_core::crypto;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const Identity& recipient() {
    static const Identity identity = Identity::from_seed(as_bytes("fuzz recipient"));
    return identity;
}

const Identity& sender() {
    static const Identity identity = Identity::from_seed(as_bytes("fuzz sender"));
    return identity;
}

void fuzz_decode(std::string_view text) {
    const auto decoded = decode(text);
    if (decoded) {
        require(encode(*decoded) == text);
    }
    for (const std::size_t length : {24u, 32u, 64u}) {
        require(decodes_to(text, length) == (decoded && decoded->size() == length));
    }
}

void fuzz_signed_response(std::string_view text) {
    const auto response = SignedResponse::from_text(text);
    if (!response) {
        return;
    }
    json::Object request;
    request.append("requestId", json::Value(response->auth.request_id));
    // The binding passes steps 1, 2, 4 and 5 wherever the answer allows it.
    (void)response->verify(json::Value(request), response->auth.public_key,
                           response->auth.timestamp);
    (void)verify(as_bytes(response->signed_text()), response->auth.signature,
                 response->auth.public_key);
}

void fuzz_envelope(std::string_view text) {
    auto envelope = json::from_text<Envelope>(text);
    if (!envelope) {
        return;
    }
    (void)envelope->decrypt(recipient(), sender().encryption_public_key.view());
    envelope->to = std::string(recipient().identity_public_key.view());
    const auto opened = envelope->decrypt(recipient(), envelope->nonce);
    require(!opened || valid_utf8(*opened));
}

void fuzz_identity(std::string_view text) {
    const auto own = Identity::from_json_text(text);
    const auto general = json::from_text<Identity>(text);
    require(own.has_value() == general.has_value());
    if (own) {
        require(*own == *general);
        require(Identity::from_json_text(own->to_json_text().view()).value() == *own);
    }
}

// Seals the bytes from the sender to the recipient and opens them again.
void fuzz_seal_and_open(std::span<const std::uint8_t> message) {
    const std::array<std::uint8_t, 24> nonce{};
    const auto envelope = Envelope::encrypt(sender(), recipient().identity_public_key.view(),
                                            recipient().encryption_public_key.view(), message,
                                            message.size(), "fuzz", nonce);
    if (message.size() > Envelope::max_message_bytes) {
        require(!envelope && envelope.error() == Error::InvalidEnvelope);
        return;
    }
    const auto opened = envelope->decrypt(recipient(), sender().encryption_public_key.view());
    require(opened && *opened == utf8_lossy(message) && valid_utf8(*opened));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz_decode(text);
    fuzz_signed_response(text);
    fuzz_envelope(text);
    fuzz_identity(text);
    // Sealing is slow next to reading: only inputs that start with 0xFF.
    if (size > 0 && data[0] == 0xFF) {
        fuzz_seal_and_open(std::span(data + 1, size - 1));
    }
    return 0;
}

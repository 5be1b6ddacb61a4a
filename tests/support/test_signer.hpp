#pragma once

// A client identity for tests of the test relay, on libsodium alone: it signs
// envelopes, retrieval authorisations and acknowledgements as a client does.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value/json.hpp"

namespace vesk_client_core::test_support {

class TestSigner {
  public:
    // A new random Ed25519 key.
    TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;
    ~TestSigner();

    // The public key as base64url text.
    const std::string& public_key() const noexcept { return public_text_; }

    // base64url Ed25519 signature over the message.
    std::string sign(std::string_view message) const;

    // An envelope from this identity to `to`, signed over its signed bytes.
    json::Value envelope(const std::string& to, const std::string& message_id,
                         std::uint64_t timestamp) const;
    // The data of a "pollEnvelopes" request for this identity.
    json::Value poll_data(const std::string& relay_key, const std::string& nonce,
                          std::uint64_t timestamp) const;
    // The data of an "acknowledgeEnvelope" request for this identity.
    json::Value acknowledgement(const std::string& message_id, std::uint64_t timestamp) const;

  private:
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
    std::string public_text_;
};

// A request to a pinned relay: {"type", "data", "requestId", "targetPublicKey"}.
json::Value relay_request(std::string_view type, json::Value data, std::string_view request_id,
                          std::string_view target_key);
// The identity handshake: {"type", "requestId", "data": {"challenge"}}.
json::Value handshake_request(std::string_view challenge);
// The line a client sends: the canonical text and a newline.
std::string request_line(const json::Value& request);

}  // namespace vesk_client_core::test_support

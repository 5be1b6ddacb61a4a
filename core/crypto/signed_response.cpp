/*
 * Rebuilds the exact text a relay signs and checks an answer against the request it claims to
 * answer. verify runs the cheap comparisons first and returns at the first mismatch, so the
 * signature is computed only for an answer that already matches the key, request and time window.
 */
#include "core/crypto/signed_response.hpp"

#include "core/crypto/codec.hpp"
#include "core/value/model.hpp"
#include "core/value/text_member.hpp"

namespace vesk_client_core::crypto {

std::string SignedResponse::signed_text() const {
    // The canonical text of ["vesk-client-response-v1", publicKey, requestId,
    // timestamp, requestHash, type, data], written piece by piece so that a
    // large data value is not copied.
    std::string out = "[";
    // Each comma, bracket and the order of the pieces is part of the signed bytes; any change here
    // makes existing signatures fail.
    json::write_string("vesk-client-response-v1", out);
    out.push_back(',');
    json::write_string(auth.public_key, out);
    out.push_back(',');
    json::write_string(auth.request_id, out);
    out.push_back(',');
    json::stringify_to(json::Value(auth.timestamp), out);
    out.push_back(',');
    json::write_string(auth.request_hash, out);
    out.push_back(',');
    json::write_string(type, out);
    out.push_back(',');
    json::stringify_to(data, out);
    out.push_back(']');
    return out;
}

Result<void> SignedResponse::verify(const json::Value& request, std::string_view relay_public_key,
                                    std::uint64_t now) const {
    if (auth.public_key != relay_public_key) {
        return Error::InvalidSignature;
    }
    const std::string* request_id = json::text_member(request, "requestId");
    if (request_id == nullptr || *request_id != auth.request_id) {
        return Error::InvalidSignature;
    }
    if (request_hash(request) != auth.request_hash) {
        return Error::InvalidSignature;
    }
    if (auth.timestamp > model::max_timestamp) {
        return Error::InvalidSignature;
    }
    // The subtraction is unsigned, so the smaller value is always taken from the larger to avoid
    // wrapping. With now at 1,000,000, a timestamp of 1,300,000 gives 300,000 and passes, while
    // 1,300,001 is refused.
    const std::uint64_t distance =
        now >= auth.timestamp ? now - auth.timestamp : auth.timestamp - now;
    if (distance > time_window_ms) {
        return Error::InvalidSignature;
    }
    return crypto::verify(as_bytes(signed_text()), auth.signature, relay_public_key);
}

}  // namespace vesk_client_core::crypto

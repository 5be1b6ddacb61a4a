#pragma once

// A relay's answer, bound to the request it answers and signed by the relay.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "core/value/record.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::crypto {

struct ResponseAuth {
    std::string public_key;    // the relay's Ed25519 key
    std::string request_id;    // of the request answered
    std::string request_hash;  // of the request answered
    std::uint64_t timestamp = 0;
    std::string signature;

    friend bool operator==(const ResponseAuth&, const ResponseAuth&) = default;
};

struct SignedResponse {
    std::string type;
    json::Value data;
    ResponseAuth auth;

    // How far the relay's clock may lie from the present, either way.
    static constexpr std::uint64_t time_window_ms = 300'000;

    // Reads a whole answer text: one JSON value, at most json::max_depth levels
    // deep, in the object or the array form. Any failure is InvalidEncoding.
    // The parsed "data" is moved into the answer, not copied; an answer in a
    // std::string with json::read_padding bytes of spare capacity is read in
    // place.
    template <class Text>
    requires std::convertible_to<const Text&, std::string_view>
    static json::Parsed<SignedResponse> from_text(const Text& text);

    // Whether the answer is the relay's, answers this request and is recent.
    // In this order, each failure InvalidSignature: auth's key is the relay
    // key; the request's "requestId" is a string equal to auth's; the request
    // hash matches; the timestamp is valid and within time_window_ms of now;
    // then the signature over the canonical answer text verifies (verify's
    // errors, InvalidEncoding included).
    Result<void> verify(const json::Value& request, std::string_view relay_public_key,
                        std::uint64_t now) const;

    // The canonical text that the relay signs.
    std::string signed_text() const;

    friend bool operator==(const SignedResponse&, const SignedResponse&) = default;
};

}  // namespace vesk_client_core::crypto

namespace vesk_client_core::json {

template <>
struct RecordTraits<crypto::ResponseAuth> {
    using R = crypto::ResponseAuth;
    static constexpr std::string_view name = "struct ResponseAuth";
    static constexpr auto fields =
        std::make_tuple(field("publicKey", &R::public_key), field("requestId", &R::request_id),
                        field("requestHash", &R::request_hash), field("timestamp", &R::timestamp),
                        field("signature", &R::signature));
};

template <>
struct RecordTraits<crypto::SignedResponse> {
    using R = crypto::SignedResponse;
    static constexpr std::string_view name = "struct SignedResponse";
    static constexpr auto fields =
        std::make_tuple(field("type", &R::type), field("data", &R::data), field("auth", &R::auth));
};

}  // namespace vesk_client_core::json

namespace vesk_client_core::crypto {

template <class Text>
requires std::convertible_to<const Text&, std::string_view> json::Parsed<SignedResponse>
SignedResponse::from_text(const Text& text) {
    return json::from_text<SignedResponse>(text);
}

}  // namespace vesk_client_core::crypto

/*
 * Signs answers with a fixed relay identity and tests when the verification accepts them and how
 * their JSON text is read. The fixture holds one relay, its key and one request; answer() builds a
 * correctly signed response to that request, and check() or check_text() passes it on to verify().
 * Most tests start from such a good answer and alter one thing: the time, the request, the key, a
 * signed field or the text. The error matters as much as the refusal: InvalidEncoding stands for a
 * key or signature that cannot be decoded, InvalidSignature for a failed binding, time window or
 * signature.
 */
#include "core/crypto/signed_response.hpp"

#include <gtest/gtest.h>

#include "core/crypto/codec.hpp"
#include "core/crypto/identity.hpp"
#include "core/value/model.hpp"
#include "tests/core/crypto/helpers.hpp"

namespace vesk_client_core::crypto {
namespace {

using testing::bytes_of;

// The default for both signing and checking, so an answer is checked at zero distance from its own
// time unless a test passes another value. It is far above the window of 300000, so the
// subtractions in the TimeWindow table do not wrap.
constexpr std::uint64_t now = 1700000000000;

// GoogleTest builds a new fixture object for each test, and the members and helpers are const, so
// nothing a test changes in its own copy of an answer reaches another test.
class CryptoSignedResponse : public ::testing::Test {
  protected:
    const Identity relay = Identity::from_seed(bytes_of("relay"));
    // Initialised from relay, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const std::string relay_key{relay.identity_public_key.view()};
    // The requestId here must equal the one answer() writes, or the binding to the request fails.
    // The number 2.5 and the nested array give the request hash something that can be spelled in
    // more than one way.
    const json::Value request = json::parse(R"({"type":"pollEnvelopes","requestId":"r-1",)"
                                            R"("data":{"b":1,"a":[1,2.5,"x"]}})")
                                    .value();

    // The relay's signed answer to `request` with the given data text.
    SignedResponse answer(std::string_view data = R"({"envelopes":[],"b":2,"a":1,"1":"x"})",
                          std::uint64_t timestamp = now) const {
        SignedResponse response;
        response.type = "pollEnvelopesResponse";
        response.data = json::parse(data).value();
        response.auth.public_key = relay_key;
        response.auth.request_id = "r-1";
        response.auth.request_hash = request_hash(request);
        response.auth.timestamp = timestamp;
        // Signed last, because signed_text() is built from the type, the data and the other auth
        // fields. A field set after this line would not be covered, and verification would fail.
        response.auth.signature = relay.sign(as_bytes(response.signed_text())).value();
        return response;
    }

    Result<void> check(const SignedResponse& response, std::uint64_t at = now) const {
        return response.verify(request, relay_key, at);
    }

    // A text that cannot be read gives InvalidEncoding here, so a test that expects
    // InvalidSignature from this helper also proves that the text was read and that verify()
    // refused it.
    Result<void> check_text(std::string_view text) const {
        auto read = SignedResponse::from_text(text);
        if (!read) {
            return Error::InvalidEncoding;
        }
        return check(*read);
    }
};

TEST_F(CryptoSignedResponse, SignedTextIsTheCanonicalSevenElementArray) {
    // The fields are overwritten after signing, which leaves a stale signature. That does no harm
    // here, since the test looks at signed_text() alone and calls no verification.
    SignedResponse response = answer("null");
    response.auth.public_key = "K";
    response.auth.request_id = "Q";
    response.auth.request_hash = "H";
    response.auth.timestamp = 5;
    response.type = "T";
    EXPECT_EQ(response.signed_text(), R"(["vesk-client-response-v1","K","Q",5,"H","T",null])");
    // Keys that are array indices come first in ascending order, at each level; the others keep
    // their written order. So b, 2, a becomes 2, b, a and the inner 1, 0 becomes 0, 1, while b
    // stays before a. Numbers are rewritten too: 1e21 becomes 1e+21.
    response.data = json::parse(R"({"b":1,"2":true,"a":{"1":0.5,"0":1e21}})").value();
    EXPECT_EQ(
        response.signed_text(),
        R"(["vesk-client-response-v1","K","Q",5,"H","T",{"2":true,"b":1,"a":{"0":1e+21,"1":0.5}}])");
}

TEST_F(CryptoSignedResponse, TimeWindow) {
    EXPECT_TRUE(check(answer()));
    struct Case {
        std::uint64_t timestamp;
        std::uint64_t now;
        bool passes;
    };
    // The window includes both ends: a distance of 300000 passes and 300001 fails, whether the
    // answer is older or newer. In the row {0, 100000} an unsigned now - 300000 would wrap to a
    // huge lower limit and refuse a good answer. The rows above max_timestamp fail although both
    // times are equal, so the distance alone does not decide.
    const Case cases[] = {
        {now - 300000, now, true},
        {now + 300000, now, true},
        {now - 300001, now, false},
        {now + 300001, now, false},
        {0, 100000, true},  // no underflow
        {300001, 0, false},
        {300000, 0, true},
        {0, 0, true},
        {model::max_timestamp, model::max_timestamp, true},
        {model::max_timestamp + 1, model::max_timestamp + 1, false},
        {std::uint64_t(-1), std::uint64_t(-1), false},
        {0, std::uint64_t(-1), false},
    };
    for (const Case& c : cases) {
        // Each row is signed with its own timestamp, so the signature matches in the refused rows
        // as well and only the time can be the cause.
        const auto got = check(answer("null", c.timestamp), c.now);
        EXPECT_EQ(got.has_value(), c.passes) << c.timestamp << " at " << c.now;
        if (!got) {
            EXPECT_EQ(got.error(), Error::InvalidSignature);
        }
    }
}

TEST_F(CryptoSignedResponse, BindingToTheRequestAndTheRelay) {
    const SignedResponse good = answer();
    // Checks the same signed answer against another request text, with the right key and time, so
    // that the request alone decides the result.
    const auto with_request = [&](std::string_view text) {
        return good.verify(json::parse(text).value(), relay_key, now);
    };
    // Another request id, no request id, a request id that is no string, a
    // request that is no object.
    EXPECT_EQ(with_request(R"({"type":"pollEnvelopes","requestId":"r-2"})").error(),
              Error::InvalidSignature);
    EXPECT_EQ(with_request(R"({"type":"pollEnvelopes"})").error(), Error::InvalidSignature);
    EXPECT_EQ(with_request(R"({"requestId":1})").error(), Error::InvalidSignature);
    EXPECT_EQ(with_request(R"(["r-1"])").error(), Error::InvalidSignature);
    // Same request id, one member of its data differs: the hash does not match.
    EXPECT_EQ(
        with_request(R"({"type":"pollEnvelopes","requestId":"r-1","data":{"b":2,"a":[1,2.5,"x"]}})")
            .error(),
        Error::InvalidSignature);
    // The hash is of the canonical text: the same request written otherwise passes.
    EXPECT_TRUE(with_request(
        " { \"type\" : "
        "\"pollEnvelopes\",\n\"requestId\":\"r-1\",\"data\":{\"b\":1.0e0,\"a\":[1,25e-1,\"x\"]}}"));

    // Another relay's key, named by the answer or expected by the caller.
    const std::string other(Identity::from_seed(bytes_of("other")).identity_public_key.view());
    // Here the answer names the relay's key while the caller expects another, so the two keys
    // differ.
    EXPECT_EQ(good.verify(request, other, now).error(), Error::InvalidSignature);
    SignedResponse renamed = good;
    // Now both sides name the other key, so comparing them finds no difference. It is the
    // signature that fails: it was made with the relay's secret key, over a text that names the
    // relay's key.
    renamed.auth.public_key = other;
    EXPECT_EQ(renamed.verify(request, other, now).error(), Error::InvalidSignature);
}

TEST_F(CryptoSignedResponse, SignatureStepErrors) {
    SignedResponse response = answer();
    // One character short, the signature no longer decodes to its full length, which is an
    // encoding error and not a wrong signature.
    response.auth.signature.pop_back();
    EXPECT_EQ(check(response).error(), Error::InvalidEncoding);
    // The binding is checked before the signature is even decoded.
    EXPECT_EQ(check(response, now + 300001).error(), Error::InvalidSignature);

    // A relay key (named the same on both sides) that is not base64url or no
    // curve point.
    SignedResponse odd = answer();
    // The same text is also passed as the expected key below. Otherwise the comparison of the two
    // keys would refuse the answer with InvalidSignature before the key is decoded.
    odd.auth.public_key = "not a key";
    EXPECT_EQ(odd.verify(request, "not a key", now).error(), Error::InvalidEncoding);
    const std::string no_point =
        encode(std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // This key has valid base64url and the right length of 32 bytes, so it gets past decoding and
    // fails as InvalidSignature, unlike the text above.
    odd.auth.public_key = no_point;
    EXPECT_EQ(odd.verify(request, no_point, now).error(), Error::InvalidSignature);

    // One member changed after signing.
    const auto changed = [&](auto change) {
        // A fresh answer for each call keeps the changes from adding up. It is not signed again
        // after the change, so the signature still belongs to the unchanged fields.
        SignedResponse copy = answer();
        change(copy);
        return check(copy);
    };
    EXPECT_EQ(changed([](SignedResponse& r) { r.type = "pollEnvelopesResponsf"; }).error(),
              Error::InvalidSignature);
    EXPECT_EQ(changed([](SignedResponse& r) { r.data = json::Value(); }).error(),
              Error::InvalidSignature);
    // One unit later is still well inside the time window, so the refusal must come from the
    // signature over the timestamp.
    EXPECT_EQ(changed([](SignedResponse& r) { r.auth.timestamp += 1; }).error(),
              Error::InvalidSignature);
    // This signature is well formed and made by the same relay for the same request and time, but
    // over the data null. Only the difference in the data can make it fail.
    EXPECT_EQ(changed([&](SignedResponse& r) {
                  r.auth.signature = answer("null").auth.signature;
              }).error(),
              Error::InvalidSignature);
}

TEST_F(CryptoSignedResponse, ReadingTheAnswerText) {
    const SignedResponse good = answer();
    const std::string text = json::to_text(good).value();
    EXPECT_TRUE(check_text(text));
    const auto read = SignedResponse::from_text(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, good);

    // Whitespace between the tokens changes nothing.
    std::string spaced;
    // Works on single characters without tracking strings, so the answer must not hold one of
    // these four characters inside a string value: the added whitespace would then change the
    // value itself.
    for (const char c : text) {
        spaced.push_back(c);
        if (c == ',' || c == ':' || c == '{' || c == '[') {
            spaced.append(" \r\n\t ");
        }
    }
    EXPECT_TRUE(check_text(" \n" + spaced + "\r\n\t"));

    // Replaces the first occurrence in a fresh copy of the text. If the piece is missing,
    // EXPECT_NE reports it but does not stop, and std::string::replace then throws
    // std::out_of_range.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = text;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        t.replace(at, from.size(), to);
        return t;
    };
    // The data as signed is {"envelopes":[],"b":2,"a":1,"1":"x"}. Swapping "b"
    // and "a" changes its canonical text; moving the array index "1" does not.
    EXPECT_EQ(check_text(replaced(R"("b":2,"a":1)", R"("a":1,"b":2)")).error(),
              Error::InvalidSignature);
    EXPECT_TRUE(check_text(replaced(R"({"envelopes":[],"b":2,"a":1,"1":"x"})",
                                    R"({"1":"x","envelopes":[],"b":2,"a":1})")));
    // The altered text is still readable JSON, so the error shows that the signature covers the
    // value that was read.
    EXPECT_EQ(check_text(replaced(R"("b":2)", R"("b":3)")).error(), Error::InvalidSignature);
    // Numbers count by their canonical form: 2.0 and 20e-1 are written 2.
    EXPECT_TRUE(check_text(replaced(R"("b":2)", R"("b":2.0)")));
    EXPECT_TRUE(check_text(replaced(R"("b":2)", R"("b":20e-1)")));
    // A repeated key keeps its first place and its last value.
    EXPECT_TRUE(check_text(replaced(R"("b":2)", R"("b":7,"b":2)")));
    EXPECT_TRUE(check_text(replaced(R"("a":1)", R"("a":0,"a":1)")));
    // Members of other names are skipped.
    EXPECT_TRUE(check_text(replaced(R"("type":)", R"("relay":{"x":[1]},"type":)")));
    EXPECT_TRUE(check_text(replaced(R"("publicKey":)", R"("note":"x","publicKey":)")));

    // The array forms, also mixed with the object forms.
    json::Array auth_elements;
    // The array form has no names, so the elements count by position. Taking them in the order in
    // which to_value() writes the members also tests that this order is the one the reader
    // expects.
    const json::Value auth_object = json::to_value(good.auth);
    for (const json::Member& m : auth_object.as_object().members()) {
        auth_elements.push_back(m.value);
    }
    const json::Value as_arrays(
        json::Array{json::Value(good.type), good.data, json::Value(auth_elements)});
    EXPECT_TRUE(check_text(json::write(as_arrays).value()));
    // The outer array with auth as an object: each level may choose its form independently of the
    // other.
    const json::Value outer_array(
        json::Array{json::Value(good.type), good.data, json::to_value(good.auth)});
    EXPECT_TRUE(check_text(json::write(outer_array).value()));
}

TEST_F(CryptoSignedResponse, AParsedAnswerGivesItsDataUpInsteadOfCopyingIt) {
    // Reading from a tree that is given up keeps the tree's own storage: a
    // large answer is held once, not twice.
    const SignedResponse signed_answer = answer(R"({"envelopes":[{"a":1},{"b":2}]})");
    json::Value tree = json::parse(json::to_text(signed_answer).value()).value();
    // These addresses are taken before the tree is moved from. They can match afterwards only if
    // the reader takes over the tree's storage; a copy would compare equal but live elsewhere.
    const json::Array* envelopes =
        &tree.as_object().find("data")->as_object().find("envelopes")->as_array();
    const std::string* key =
        &tree.as_object().find("auth")->as_object().find("publicKey")->as_string();
    // Compares the character buffer and not the string object, which may move. This works because
    // a key of 32 bytes is 43 base64url characters, too long for the usual inline storage of short
    // strings, so a move hands over the heap buffer.
    const char* key_bytes = key->data();
    auto read = json::from_value<SignedResponse>(std::move(tree));
    ASSERT_TRUE(read);
    EXPECT_EQ(&read->data.as_object().find("envelopes")->as_array(), envelopes);
    EXPECT_EQ(read->auth.public_key.data(), key_bytes);
    EXPECT_EQ(*read, signed_answer);
}

TEST_F(CryptoSignedResponse, UnreadableAnswers) {
    const std::string text = json::to_text(answer()).value();
    // Returns the word "read" on success and the error message otherwise. EXPECT_NE with "read"
    // therefore means refused with whatever message, for cases whose wording is not fixed here.
    const auto read_error = [](std::string_view t) -> std::string {
        const auto read = SignedResponse::from_text(t);
        return read ? "read" : read.error().message;
    };
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string timestamp = "\"timestamp\":" + std::to_string(now);
    // The timestamp must be written as an integer: 1.0 is refused, whereas inside data 2.0 counts
    // as 2.
    EXPECT_EQ(read_error(replaced(timestamp, "\"timestamp\":1.0")),
              "invalid type: floating point `1.0`, expected u64");
    EXPECT_NE(read_error(replaced(timestamp, "\"timestamp\":-5")), "read");
    EXPECT_NE(read_error(replaced(timestamp, "\"timestamp\":\"5\"")), "read");
    // The renamed member is skipped as unknown, so the reader complains about the absence of data
    // and not about the new name.
    EXPECT_EQ(read_error(replaced("\"data\":", "\"payload\":")), "missing field `data`");
    EXPECT_EQ(read_error(replaced("\"requestId\":", "\"requestID\":")),
              "missing field `requestId`");
    // Repeated fields of the answer and of auth are errors, unlike repeated keys inside data,
    // where the last value wins.
    EXPECT_EQ(read_error(replaced("\"type\":", "\"type\":\"x\",\"type\":")),
              "duplicate field `type`");
    EXPECT_EQ(read_error(replaced("\"signature\":", "\"signature\":\"x\",\"signature\":")),
              "duplicate field `signature`");
    EXPECT_EQ(read_error(replaced("\"type\":\"pollEnvelopesResponse\"", "\"type\":5")),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_error("[\"t\",null]"),
              "invalid length 2, expected struct SignedResponse with 3 elements");
    EXPECT_EQ(read_error("[\"t\",null,[\"k\",\"q\",\"h\",5]]"),
              "invalid length 4, expected struct ResponseAuth with 5 elements");
    EXPECT_EQ(read_error("[\"t\",null,[\"k\",\"q\",\"h\",5,\"s\"],1]"),
              "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(read_error("\"answer\""),
              "invalid type: string \"answer\", expected struct SignedResponse");
    // Reading checks the shape alone: "k" is no key and "s" no signature, yet the text is read.
    // Judging them is left to verify().
    EXPECT_EQ(read_error("[\"t\",null,[\"k\",\"q\",\"h\",5,\"s\"]]"), "read");
    // Exactly one value, only JSON whitespace around it.
    EXPECT_NE(read_error(text + " x"), "read");
    EXPECT_NE(read_error(text + text), "read");
    // Form feed and vertical tab are not JSON whitespace, which is space, tab, line feed and
    // carriage return, though C's isspace accepts both.
    EXPECT_NE(read_error("\f" + text), "read");
    EXPECT_NE(read_error(text + "\v"), "read");
    EXPECT_NE(read_error(""), "read");

    // Nesting: the answer is the first level, so data may hold 125 more.
    const auto nested = [](std::size_t levels) {
        return "[\"t\"," + std::string(levels, '[') + std::string(levels, ']') +
               ",[\"k\",\"q\",\"h\",5,\"s\"]]";
    };
    // With the outer array, 126 brackets in data make 127 levels, the deepest text that is read;
    // one more is refused.
    EXPECT_EQ(read_error(nested(126)), "read");
    EXPECT_NE(read_error(nested(127)), "read");
}

}  // namespace
}  // namespace vesk_client_core::crypto

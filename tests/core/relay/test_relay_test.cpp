#include "tests/support/test_relay.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/crypto/codec.hpp"
#include "core/runtime/runtime.hpp"
#include "core/relay/transport.hpp"
#include "tests/support/test_signer.hpp"

namespace vesk_client_core::test_support {
namespace {

using namespace std::chrono_literals;

// Gives a pointer into the value, so the value must outlive it. Null covers a non-object, a
// missing key and a member of another kind alike. Several tests dereference the result at once,
// which is only valid where the member has to be there.
const std::string* member_text(const json::Value& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    const json::Value* member = value.as_object().find(key);
    return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

// The checks a client makes of an answer, done with libsodium directly.
testing::AssertionResult bound_and_signed(const json::Value& answer, const json::Value& request,
                                          const std::string& key) {
    // The presence of auth is settled first because the lookups below dereference it. Each failure
    // carries its own message, so a failed expectation tells which binding broke.
    if (!answer.is_object() || answer.as_object().find("auth") == nullptr) {
        return testing::AssertionFailure()
               << "not a signed answer: " << json::write(answer).value();
    }
    const json::Object& object = answer.as_object();
    const json::Value& auth = *object.find("auth");
    const std::string* public_key = member_text(auth, "publicKey");
    const std::string* request_id = member_text(auth, "requestId");
    const std::string* request_hash = member_text(auth, "requestHash");
    const std::string* signature = member_text(auth, "signature");
    const json::Value* timestamp = auth.as_object().find("timestamp");
    const std::string* type = member_text(answer, "type");
    // The pointers are tested together before the first one is dereferenced. The data member may
    // be of any JSON kind, so only its presence counts.
    if (public_key == nullptr || request_id == nullptr || request_hash == nullptr ||
        signature == nullptr || timestamp == nullptr || type == nullptr ||
        object.find("data") == nullptr) {
        return testing::AssertionFailure() << "incomplete answer: " << json::write(answer).value();
    }
    // The key is compared with the one the caller expects before anything is verified. Otherwise
    // an answer correctly signed by some other key could vouch for itself.
    if (*public_key != key) {
        return testing::AssertionFailure() << "signed for another key";
    }
    // The request must carry a string requestId, since it is dereferenced without a test.
    if (*request_id != *member_text(request, "requestId")) {
        return testing::AssertionFailure() << "another request id: " << *request_id;
    }
    // The hash is computed from the request value, not from the bytes that were sent. The two
    // agree only if the line sent was the canonical form of that value.
    if (*request_hash != crypto::request_hash(request)) {
        return testing::AssertionFailure() << "another request hash";
    }
    // The signature covers this array as JSON text, so the order of the elements and the leading
    // tag are part of what is signed. Relabelling an answer from "clientIdentityResponse" to
    // "error" changes the text and breaks the signature. The timestamp goes in as received and is
    // not compared with a clock here, so an answer with a skewed time still passes.
    const std::string signed_text = json::stringify(json::Array{
        json::Value("vesk-client-response-v1"), json::Value(*public_key), json::Value(*request_id),
        *timestamp, json::Value(*request_hash), json::Value(*type), *object.find("data")});
    // An Ed25519 signature has 64 bytes and a public key 32. Text that does not decode to these
    // sizes is rejected by the first half of the condition, before either buffer is read;
    // libsodium reports a good signature as 0.
    auto signature_bytes = crypto::decode_fixed<64>(*signature);
    auto key_bytes = crypto::decode_fixed<32>(key);
    if (!signature_bytes || !key_bytes ||
        crypto_sign_verify_detached(signature_bytes->data(),
                                    reinterpret_cast<const unsigned char*>(signed_text.data()),
                                    signed_text.size(), key_bytes->data()) != 0) {
        return testing::AssertionFailure() << "the signature does not verify";
    }
    return testing::AssertionSuccess();
}

// GoogleTest builds a new fixture object for each test, which is what keeps the relays of
// different tests apart.
class TestRelayTest : public ::testing::Test {
  protected:
    // Blocks the calling thread until the exchange ends. The budget starts to run when the
    // operation is made here, so it covers the whole exchange. A test that wants to act on the
    // relay in the meantime has to make its own operation and run it on another thread.
    Result<std::string> exchange(const TestRelay& to, const std::string& line,
                                 std::chrono::milliseconds budget = 30s) {
        const transport::Operation operation = transport::Operation::with_budget(budget);
        const transport::TcpTransport tcp;
        return rt.block_on(tcp.exchange(to.endpoint(), line, operation));
    }

    // The parsed answer to the request, or null when there is none.
    json::Value ask(const TestRelay& to, const json::Value& request) {
        // A transport error is recorded as a test failure, but the test goes on with a null value.
        // An answer that does not parse also becomes null, without a failure of its own; the
        // caller's check of the type then fails, because a null value has an empty type.
        const Result<std::string> text = exchange(to, request_line(request));
        if (!text) {
            ADD_FAILURE() << "no answer: " << error::display(text.error());
            return nullptr;
        }
        auto parsed = json::parse(*text);
        return parsed ? std::move(*parsed) : json::Value(nullptr);
    }

    static std::string type_of(const json::Value& answer) {
        const std::string* type = member_text(answer, "type");
        return type != nullptr ? *type : std::string();
    }

    // The result refers into the answer, which must be an object with a data member. Passing a
    // temporary answer is fine within one expression, but keeping the reference beyond it would
    // leave it dangling.
    static const json::Value& data_of(const json::Value& answer) {
        return *answer.as_object().find("data");
    }

    // Members are destroyed in reverse order, so the relay goes away while the runtime still
    // exists.
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
    TestRelay relay;
};

// The challenge has to come back unchanged in the data, while the binding to the request is
// checked apart through the auth member.
TEST_F(TestRelayTest, AnswersTheHandshakeSignedAndBoundToTheLineReceived) {
    const json::Value request = handshake_request("1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b");
    const json::Value answer = ask(relay, request);
    EXPECT_EQ(type_of(answer), "clientIdentityResponse");
    EXPECT_EQ(*member_text(data_of(answer), "challenge"), "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b");
    EXPECT_TRUE(bound_and_signed(answer, request, relay.public_key()));

    const std::vector<RecordedRequest> recorded = relay.requests();
    ASSERT_EQ(recorded.size(), 1u);
    // The recorded line is compared with the serialized request alone; the line break that ended
    // it is reported through the newline flag.
    EXPECT_EQ(recorded[0].line, json::stringify(request));
    EXPECT_TRUE(recorded[0].newline);
    EXPECT_EQ(recorded[0].type, "clientIdentityRequest");
    EXPECT_EQ(recorded[0].answer_type, "clientIdentityResponse");
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(relay.connections(), 1u);
}

// The relay hashes the bytes it received and does not serialize the request again, so a client can
// notice that its text was altered on the way even if the JSON means the same.
TEST_F(TestRelayTest, BindsItsAnswerToTheRawBytesSoNonCanonicalTextIsCaught) {
    const json::Value request = handshake_request("c");
    // This has the same members and values as the request above, but with a space after each colon
    // and comma. It goes through exchange directly because ask would send the canonical line.
    const std::string spaced =
        "{\"type\": \"clientIdentityRequest\", \"requestId\": \"c\", "
        "\"data\": {\"challenge\": \"c\"}}\n";
    const Result<std::string> text = exchange(relay, spaced);
    ASSERT_TRUE(text);
    const json::Value answer = json::parse(*text).value();
    EXPECT_FALSE(bound_and_signed(answer, request, relay.public_key()));
    // These two checks pin the cause of the mismatch: the answer carries the hash the relay
    // recorded, and that hash differs from the one of the canonical request.
    EXPECT_EQ(*member_text(*answer.as_object().find("auth"), "requestHash"),
              relay.requests()[0].request_hash);
    EXPECT_NE(relay.requests()[0].request_hash, crypto::request_hash(request));
}

TEST_F(TestRelayTest, ARotatedKeyAnswersTheOldTargetWithIdentityChanged) {
    // The old key must be read before the rotation, since public_key gives the new one afterwards.
    const std::string old_key = relay.public_key();
    const std::string new_key = relay.rotate_key();
    EXPECT_NE(old_key, new_key);
    EXPECT_EQ(relay.public_key(), new_key);

    // The last argument is the key the request is addressed to. The relay no longer answers for
    // the old one, and it signs the notice with the new key, so that is the key the answer is
    // checked against.
    const json::Value stale = relay_request("discoverRelays", json::Object{}, "r1", old_key);
    const json::Value changed = ask(relay, stale);
    EXPECT_EQ(type_of(changed), "clientIdentityChanged");
    EXPECT_TRUE(bound_and_signed(changed, stale, new_key));

    const json::Value current = relay_request("discoverRelays", json::Object{}, "r2", new_key);
    EXPECT_EQ(type_of(ask(relay, current)), "discoveredRelays");
}

// Follows one envelope from push through poll to acknowledgement, checking the relay's store
// directly as well as its answers.
TEST_F(TestRelayTest, KeepsEnvelopesUntilTheyAreAcknowledged) {
    const TestSigner sender;
    const TestSigner recipient;
    const std::string key = relay.public_key();

    const json::Value push = relay_request(
        "pushEnvelope", sender.envelope(recipient.public_key(), "m-1", 1700000000000), "p", key);
    const json::Value confirmation = ask(relay, push);
    EXPECT_EQ(type_of(confirmation), "envelopeReceptionConfirmation");
    EXPECT_EQ(*member_text(data_of(confirmation), "messageId"), "m-1");
    EXPECT_TRUE(bound_and_signed(confirmation, push, key));
    // The same envelope again is confirmed and still stored once.
    EXPECT_EQ(type_of(ask(relay, push)), "envelopeReceptionConfirmation");
    // The store is looked up by the recipient's key, not the sender's. The count is asserted first
    // because the next line indexes the list, and the stored value must equal the pushed data with
    // nothing added.
    ASSERT_EQ(relay.stored(recipient.public_key()).size(), 1u);
    EXPECT_EQ(relay.stored(recipient.public_key())[0], *push.as_object().find("data"));

    const json::Value poll =
        relay_request("pollEnvelopes", recipient.poll_data(key, "n-1", 1700000000001), "n-1", key);
    const json::Value polled = ask(relay, poll);
    EXPECT_EQ(type_of(polled), "pollEnvelopesResponse");
    EXPECT_TRUE(bound_and_signed(polled, poll, key));
    // Both asserts guard the index below: a non-array or an empty list ends the test here.
    ASSERT_TRUE(data_of(polled).is_array());
    ASSERT_EQ(data_of(polled).as_array().size(), 1u);
    EXPECT_EQ(*member_text(data_of(polled).as_array()[0], "messageId"), "m-1");

    // The recipient signs the acknowledgement, and the message id names the envelope to drop.
    const json::Value acknowledge = relay_request(
        "acknowledgeEnvelope", recipient.acknowledgement("m-1", 1700000000002), "a", key);
    const json::Value acknowledged = ask(relay, acknowledge);
    EXPECT_EQ(type_of(acknowledged), "envelopeAcknowledged");
    EXPECT_EQ(*member_text(data_of(acknowledged), "messageId"), "m-1");
    EXPECT_TRUE(relay.stored(recipient.public_key()).empty());

    // A second poll uses a fresh id, "n-2". With nothing left, the answer is an empty array and
    // not an error.
    const json::Value again =
        relay_request("pollEnvelopes", recipient.poll_data(key, "n-2", 1700000000003), "n-2", key);
    EXPECT_EQ(data_of(ask(relay, again)), json::Value(json::Array{}));
}

// Each request is addressed to the right relay key, so a refusal can only come from its type or
// its data.
TEST_F(TestRelayTest, RefusesWhatARelayRefuses) {
    const TestSigner sender;
    const TestSigner recipient;
    const TestSigner stranger;
    const std::string key = relay.public_key();

    // The timestamp is changed from 5 to 6 after signing, so the signature no longer fits the
    // content.
    json::Value forged = sender.envelope(recipient.public_key(), "m-2", 5);
    forged.as_object().set("timestamp", json::Value(6));
    // Signed by the stranger but naming the sender as its origin. The key that signed and the key
    // in "from" disagree.
    json::Value unsigned_by_sender = stranger.envelope(recipient.public_key(), "m-3", 5);
    unsigned_by_sender.as_object().set("from", json::Value(sender.public_key()));
    // The recipient's own signature is good here, but the poll names another key as the relay it
    // is meant for.
    json::Value poll_for_another_relay = recipient.poll_data(stranger.public_key(), "n", 5);
    // The stranger signs and then claims the recipient's key in "to". Accepting this would let one
    // party read another's envelopes; the acknowledgement below would likewise let it delete them.
    json::Value poll_by_another = stranger.poll_data(key, "n", 5);
    poll_by_another.as_object().set("to", json::Value(recipient.public_key()));
    json::Value acknowledgement_by_another = stranger.acknowledgement("m-1", 5);
    acknowledgement_by_another.as_object().set("to", json::Value(recipient.public_key()));

    const std::pair<const char*, json::Value> refused[] = {
        {"pushEnvelope", forged},           {"pushEnvelope", unsigned_by_sender},
        {"pushEnvelope", json::Object{}},   {"pollEnvelopes", poll_for_another_relay},
        {"pollEnvelopes", poll_by_another}, {"acknowledgeEnvelope", acknowledgement_by_another},
        {"noSuchRequest", json::Object{}},
    };
    for (const auto& [type, data] : refused) {
        const json::Value request = relay_request(type, data, "x", key);
        const json::Value answer = ask(relay, request);
        EXPECT_EQ(type_of(answer), "error") << type << " " << json::write(data).value();
        // A refusal is signed and bound like any other answer, so a client can tell it from one
        // made up on the way.
        EXPECT_TRUE(bound_and_signed(answer, request, key));
    }
    // The pushes refused above must leave no trace in the store.
    EXPECT_TRUE(relay.stored(recipient.public_key()).empty());

    // Text that is no request gets an error too.
    const Result<std::string> unreadable = exchange(relay, "not json\n");
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(type_of(json::parse(*unreadable).value()), "error");
}

TEST_F(TestRelayTest, AnswersDiscoveryWithTheListItWasGiven) {
    const json::Value list = json::Array{
        json::Object{{"publicKey", json::Value(relay.public_key())}, {"address", "127.0.0.1:1"}}};
    // The relay hands the list back as it is. The address in it is only data, and nothing in this
    // test connects to it.
    relay.set_discovered(list);
    const json::Value request =
        relay_request("discoverRelays", json::Object{}, "d", relay.public_key());
    const json::Value answer = ask(relay, request);
    EXPECT_EQ(type_of(answer), "discoveredRelays");
    EXPECT_EQ(data_of(answer), list);
}

// These faults alter what an answer says, mostly while keeping its signature good. They show which
// wrong answers a client cannot detect by the signature alone.
TEST_F(TestRelayTest, FaultsThatChangeTheSignedAnswer) {
    const std::string key = relay.public_key();
    const json::Value handshake = handshake_request("ch");

    // The last argument limits the fault to one request. The calls without it below stay in force
    // until the next set_fault for the same type replaces them.
    relay.set_fault("clientIdentityRequest", Fault::refuse(), 1);
    json::Value answer = ask(relay, handshake);
    EXPECT_EQ(type_of(answer), "error");
    EXPECT_TRUE(bound_and_signed(answer, handshake, key));
    // The fault was for one request only.
    EXPECT_EQ(type_of(ask(relay, handshake)), "clientIdentityResponse");

    // The challenge "ch" comes back as "ch-other" under a valid signature, so only comparing the
    // echo reveals it.
    relay.set_fault("clientIdentityRequest", Fault::wrong_echo());
    answer = ask(relay, handshake);
    EXPECT_EQ(*member_text(data_of(answer), "challenge"), "ch-other");
    EXPECT_TRUE(bound_and_signed(answer, handshake, key));

    // The answer still names the relay's own key, so it passes the key comparison and fails only
    // when the signature itself is verified.
    relay.set_fault("clientIdentityRequest", Fault::foreign_signature());
    answer = ask(relay, handshake);
    EXPECT_EQ(*member_text(*answer.as_object().find("auth"), "publicKey"), key);
    EXPECT_FALSE(bound_and_signed(answer, handshake, key));

    // The clock is set back by ten minutes. The reference time is taken before the request, and
    // the bounds allow a minute either way: with 1000000 as the reference, a stamp from 340000 to
    // 460000 passes.
    relay.set_fault("clientIdentityRequest", Fault::clock_skew(-600000ms));
    const std::uint64_t before = transport::SystemClock().now_ms();
    answer = ask(relay, handshake);
    const std::uint64_t stamped =
        answer.as_object().find("auth")->as_object().find("timestamp")->as_unsigned();
    EXPECT_LE(stamped, before - 600000 + 60000);
    // The margin is added on the left instead of subtracted on the right, which gives the same
    // lower bound.
    EXPECT_GE(stamped + 60000, before - 600000);
    EXPECT_TRUE(bound_and_signed(answer, handshake, key));

    // The skew fault is still set for this type and would win over the "*" fault below, so it has
    // to be cleared first.
    relay.clear_faults();
    relay.set_fault("*", Fault::answer_type("clientIdentityChanged"));
    answer = ask(relay, handshake);
    EXPECT_EQ(type_of(answer), "clientIdentityChanged");
    EXPECT_TRUE(bound_and_signed(answer, handshake, key));

    // A fault for the type comes before the one for every type.
    relay.set_fault("clientIdentityRequest", Fault::answer_data(json::Value(42)));
    // Both faults are set now, yet the type is the ordinary one again. The more specific fault
    // replaces the general one; they are not combined.
    answer = ask(relay, handshake);
    EXPECT_EQ(type_of(answer), "clientIdentityResponse");
    EXPECT_EQ(data_of(answer), json::Value(42));
    EXPECT_TRUE(bound_and_signed(answer, handshake, key));

    const TestSigner sender;
    relay.clear_faults();
    // For a push the echoed value is the message id, so "m" comes back as "m-other".
    relay.set_fault("pushEnvelope", Fault::wrong_echo());
    const json::Value push =
        relay_request("pushEnvelope", sender.envelope(sender.public_key(), "m", 1), "p", key);
    EXPECT_EQ(*member_text(data_of(ask(relay, push)), "messageId"), "m-other");
}

// These faults act on the bytes and the connection, so the transport's result is checked and not a
// parsed answer. Each is set for one request, which keeps it from leaking into the next step.
TEST_F(TestRelayTest, FaultsOfTheConnection) {
    const std::string line = request_line(handshake_request("ch"));

    relay.set_fault("clientIdentityRequest", Fault::close_without_answer(), 1);
    EXPECT_EQ(exchange(relay, line).error(), Error::UnexpectedRelayResponse);

    // A hanging relay never answers, so the short budget decides how long this step takes; the
    // default would make it wait 30 seconds.
    relay.set_fault("clientIdentityRequest", Fault::hang(), 1);
    EXPECT_EQ(exchange(relay, line, 100ms).error(), Error::DeadlineReached);

    relay.set_fault("clientIdentityRequest", Fault::invalid_utf8(), 1);
    EXPECT_EQ(exchange(relay, line).error(), Error::InvalidEncoding);

    // The size counts all the bytes that exchange returns. Only the 3000 byte answer is parsed
    // afterwards, to show that the padding leaves it readable JSON with its type intact.
    relay.set_fault("clientIdentityRequest", Fault::exact_size(100), 1);
    EXPECT_EQ(exchange(relay, line)->size(), 100u);
    relay.set_fault("clientIdentityRequest", Fault::exact_size(3000), 1);
    const Result<std::string> padded = exchange(relay, line);
    EXPECT_EQ(padded->size(), 3000u);
    EXPECT_EQ(type_of(json::parse(*padded).value()), "clientIdentityResponse");

    relay.set_fault("clientIdentityRequest", Fault::raw("exactly this\n"), 1);
    EXPECT_EQ(exchange(relay, line).value(), "exactly this\n");

    // Only a lower bound is checked, because a busy machine may take longer than the delay.
    relay.set_fault("clientIdentityRequest", Fault::delayed(50ms), 1);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(exchange(relay, line));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
}

TEST_F(TestRelayTest, HeldAnswersWaitForRelease) {
    relay.set_fault("*", Fault::hold());
    const std::string line = request_line(handshake_request("held"));
    // The task below captures these locals by reference. They are declared before the future,
    // whose destructor waits for a task started by std::async, so they outlive it even if an
    // assertion ends the test early.
    const transport::Operation operation = transport::Operation::with_budget(30s);
    const transport::TcpTransport tcp;
    std::future<Result<std::string>> pending = std::async(std::launch::async, [&] {
        return rt.block_on(tcp.exchange(relay.endpoint(), line, operation));
    });
    // Waiting until the relay has the request makes the next check one of a held answer and not of
    // a slow connection.
    ASSERT_TRUE(relay.wait_for_requests("clientIdentityRequest", 1));
    EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
    relay.release();
    const Result<std::string> answer = pending.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(type_of(json::parse(*answer).value()), "clientIdentityResponse");
}

TEST_F(TestRelayTest, RelaysHaveTheirOwnKeysAndStopEvenWithConnectionsOpen) {
    TestRelay other;
    EXPECT_NE(other.public_key(), relay.public_key());
    EXPECT_NE(other.port(), relay.port());
    EXPECT_EQ(other.address(), "127.0.0.1:" + std::to_string(other.port()));

    // One relay hangs and the other holds its answer, so stop is tried against both kinds of open
    // connection.
    other.set_fault("*", Fault::hang());
    TestRelay holding;
    holding.set_fault("*", Fault::hold());
    const std::string line = request_line(handshake_request("s"));
    // The budget is far longer than the test should need. If stop left a connection open, the
    // exchange would end with DeadlineReached and not with the error expected below.
    const transport::Operation operation = transport::Operation::with_budget(60s);
    const transport::TcpTransport tcp;
    auto hanging = std::async(std::launch::async, [&] {
        return rt.block_on(tcp.exchange(other.endpoint(), line, operation));
    });
    auto held = std::async(std::launch::async, [&] {
        return rt.block_on(tcp.exchange(holding.endpoint(), line, operation));
    });
    // Both requests must have arrived before the relays stop; otherwise there might be no open
    // connection to close.
    ASSERT_TRUE(other.wait_for_requests("*", 1));
    ASSERT_TRUE(holding.wait_for_requests("*", 1));
    other.stop();
    holding.stop();
    // Each stopped relay closed its connection without an answer.
    EXPECT_EQ(hanging.get().error(), Error::UnexpectedRelayResponse);
    EXPECT_EQ(held.get().error(), Error::UnexpectedRelayResponse);
}

}  // namespace
}  // namespace vesk_client_core::test_support

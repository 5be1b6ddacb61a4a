/*
 * Runs the authenticated client against a test relay over real connections and checks both the
 * client's results and what the relay received. A request uses the key pinned for the relay's
 * address, or learns it first with a challenge handshake, builds its data for that key and request
 * id, and then accepts the answer only if signature, echoed id, time and type fit. A relay that
 * answers with a changed identity is identified anew once and asked again. Pinned keys live in the
 * store's relay state, which can be edited only under the current session. The last tests cancel
 * requests or let them expire during connect, write and read.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/relay/authenticated.hpp"
#include "core/crypto/codec.hpp"
#include "core/crypto/uuid.hpp"
#include "core/store/meta.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/silent_listener.hpp"
#include "tests/support/test_relay.hpp"

namespace vesk_client_core::authenticated {
namespace {

using namespace std::chrono_literals;
using store::testing::Fails;
using store::testing::Succeeds;
using test_support::Fault;
using test_support::ManualClock;
using test_support::TestRelay;

// The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
// variant bits. Only lower case is accepted.
const std::regex uuid_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

json::Value empty_object() {
    return json::Object();
}

class AuthenticatedClientTest : public test_support::RelayTest {
  protected:
    Result<std::string> identify(const TestRelay& relay, bool force = false,
                                 std::optional<std::string> expected = std::nullopt) {
        // A named local, so that the operation outlives the awaitable that run() drives to its
        // end. The tests that call run() themselves do the same.
        const transport::Operation op = operation();
        return run(client().identify(relay.endpoint(), force, std::move(expected), op));
    }

    // Takes the operation from the caller, for tests that need one clock across several requests.
    // The overload below makes a fresh one for each call.
    Result<crypto::SignedResponse> discover(const TestRelay& relay,
                                            const transport::Operation& op) {
        return run(client().request(relay.endpoint(), "discoverRelays", empty_object(),
                                    "discoveredRelays", op));
    }
    Result<crypto::SignedResponse> discover(const TestRelay& relay) {
        return discover(relay, operation());
    }

    // The framework builds a new fixture for each test, so the relay's counters start at zero and
    // nothing is pinned unless the test does it.
    TestRelay relay;
};

TEST(Uuid, IsVersionFourInLowerCaseHyphenatedText) {
    // Inputs of all ones and all zeros show which bits are forced: in byte 6 the high half becomes
    // 4, so ff turns into 4f and 00 into 40, and in byte 8 the top two bits become 10, so ff turns
    // into bf and 00 into 80.
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xff);
    EXPECT_EQ(crypto::uuid_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(crypto::uuid_text({}), "00000000-0000-4000-8000-000000000000");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::optional<std::string> id = crypto::random_uuid();
        ASSERT_TRUE(id);
        EXPECT_TRUE(std::regex_match(*id, uuid_form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(AuthenticatedClientTest, AFirstRequestHandshakesPinsTheKeyAndWritesCanonicalLines) {
    // Taken before the request as a lower bound for the time stored with the pinned key.
    const std::uint64_t before = transport::SystemClock().now_ms();
    const Result<crypto::SignedResponse> answer = discover(relay);
    ASSERT_TRUE(Succeeds(answer));
    EXPECT_EQ(answer->type, "discoveredRelays");

    const std::vector<test_support::RecordedRequest> requests = relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    const test_support::RecordedRequest& handshake = requests[0];
    ASSERT_TRUE(handshake.value);
    // In a handshake one fresh id serves as both request id and challenge, so the expected line
    // below repeats it.
    const std::string challenge = handshake.value->as_object().find("requestId")->as_string();
    EXPECT_TRUE(std::regex_match(challenge, uuid_form)) << challenge;
    EXPECT_TRUE(handshake.newline);
    EXPECT_EQ(handshake.line, "{\"type\":\"clientIdentityRequest\",\"requestId\":\"" + challenge +
                                  "\",\"data\":{\"challenge\":\"" + challenge + "\"}}");

    const test_support::RecordedRequest& request = requests[1];
    ASSERT_TRUE(request.value);
    const std::string id = request.value->as_object().find("requestId")->as_string();
    EXPECT_TRUE(std::regex_match(id, uuid_form)) << id;
    EXPECT_NE(id, challenge);
    EXPECT_TRUE(request.newline);
    // The line is compared byte for byte, so the order of members counts. Here data comes before
    // requestId and the target key is last, whereas the handshake has requestId before data.
    EXPECT_EQ(request.line, "{\"type\":\"discoverRelays\",\"data\":{},\"requestId\":\"" + id +
                                "\",\"targetPublicKey\":\"" + relay.public_key() + "\"}");

    const model::KnownRelay pinned = entry(relay.address());
    EXPECT_EQ(pinned.public_key, relay.public_key());
    EXPECT_GE(pinned.seen_at, before);
    EXPECT_EQ(pinned.failures, 0u);

    // The next request goes straight to the pinned key.
    ASSERT_TRUE(Succeeds(discover(relay)));
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(relay.count("discoverRelays"), 2u);
}

TEST_F(AuthenticatedClientTest, IdentifyReturnsAPinnedKeyWithoutContactingTheRelay) {
    // A well-formed key that is not the relay's. Getting it back shows that the answer came from
    // the store, not from a handshake.
    const std::string stale = store::testing::key(7);
    ASSERT_TRUE(Succeeds(client().remember(relay.endpoint(), stale, 10)));
    EXPECT_EQ(identify(relay).value(), stale);
    EXPECT_EQ(relay.connections(), 0u);

    // Forced, it learns the relay's key, which replaces the entry.
    EXPECT_EQ(identify(relay, true).value(), relay.public_key());
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(entry(relay.address()).public_key, relay.public_key());
    // Still one entry: the learned key took the place of the stale one instead of being added
    // beside it.
    EXPECT_EQ(relay_state().contacts.size(), 1u);
}

TEST_F(AuthenticatedClientTest, RememberPinsUnderTheDisplayFormAndComparesItAsText) {
    const model::KnownRelay before{"other:1", store::testing::key(3), 5, 2};
    const model::KnownRelay after{"later:2", store::testing::key(4), 6, 1};
    model::RelayState state;
    // Neighbours on both sides of the entry show whether an update keeps its position and leaves
    // the others in place.
    state.contacts = {before, {"r1:443", store::testing::key(1), 7, 3}, after};
    put_relay_state(state);
    const AuthenticatedClient c = client();

    // The same key again: the entry stays as it is, the revision still rises.
    const std::uint64_t revision_before = revision();
    // "r1:0443" is parsed and written back as "r1:443", so it meets the existing entry. As the key
    // is the same, the seen time stays 7 although 100 was passed, and the 3 failures stay too.
    ASSERT_TRUE(Succeeds(
        c.remember(transport::Endpoint::parse("r1:0443").value(), store::testing::key(1), 100)));
    EXPECT_EQ(revision(), revision_before + 1);
    EXPECT_EQ(entry("r1:443").seen_at, 7u);
    EXPECT_EQ(entry("r1:443").failures, 3u);

    // A new key: replaced in place, seen now, no failures.
    ASSERT_TRUE(Succeeds(
        c.remember(transport::Endpoint::parse("r1:443").value(), store::testing::key(2), 200)));
    const std::vector<model::KnownRelay> contacts = relay_state().contacts;
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0].address, "other:1");
    EXPECT_EQ(contacts[1].address, "r1:443");
    EXPECT_EQ(contacts[1].public_key, store::testing::key(2));
    EXPECT_EQ(contacts[1].seen_at, 200u);
    EXPECT_EQ(contacts[1].failures, 0u);
    EXPECT_EQ(contacts[2].address, "later:2");

    // The host keeps its case: another spelling is another entry, at the end.
    ASSERT_TRUE(Succeeds(
        c.remember(transport::Endpoint::parse("R1:443").value(), store::testing::key(5), 300)));
    EXPECT_EQ(relay_state().contacts.size(), 4u);
    EXPECT_EQ(relay_state().contacts.back().address, "R1:443");

    // Lookup goes through the same display form, so leading zeros in the port do not matter while
    // the case of the host does.
    EXPECT_EQ(c.known_key(transport::Endpoint::parse("r1:00443").value()).value(),
              store::testing::key(2));
    EXPECT_EQ(c.known_key(transport::Endpoint::parse("R1:443").value()).value(),
              store::testing::key(5));
    EXPECT_EQ(c.known_key(transport::Endpoint::parse("r2:443").value()).value(), std::nullopt);
}

TEST_F(AuthenticatedClientTest, ARotatedKeyCostsThreeExchangesAndRebuildsTheData) {
    ASSERT_TRUE(Succeeds(identify(relay)));
    const std::string old_key = relay.public_key();
    // The old key was pinned above, so the next request still names it and the relay has to
    // object.
    const std::string new_key = relay.rotate_key();

    // The retrieval authorisation names the relay key: it must be rebuilt for
    // the new key, or the relay refuses it.
    std::vector<std::pair<std::string, std::string>> calls;
    // Called once for each attempt, since the data depends on both the relay key and the request
    // id. It records its arguments in a local by reference, which is fine because run() returns
    // before that local goes away.
    DataFunction poll_data = [&](std::string_view key,
                                 std::string_view request_id) -> Result<json::Value> {
        calls.emplace_back(key, request_id);
        return me.poll_data(transport::SystemClock().now_ms(), key, request_id);
    };
    const transport::Operation op = operation();
    const Result<crypto::SignedResponse> answer = run(client().request_with_data(
        relay.endpoint(), "pollEnvelopes", std::move(poll_data), "pollEnvelopesResponse", op));
    ASSERT_TRUE(Succeeds(answer));
    EXPECT_EQ(answer->auth.public_key, new_key);

    const std::vector<test_support::RecordedRequest> requests = relay.requests();
    // Request 0 pinned the old key. Request 1 names that key and is told the identity changed,
    // request 2 is the new handshake, and request 3 repeats the poll for the new key.
    ASSERT_EQ(requests.size(), 4u);  // the first handshake, then three
    EXPECT_EQ(requests[1].type, "pollEnvelopes");
    EXPECT_EQ(requests[1].answer_type, "clientIdentityChanged");
    EXPECT_EQ(requests[2].type, "clientIdentityRequest");
    EXPECT_EQ(requests[3].type, "pollEnvelopes");
    EXPECT_EQ(requests[3].answer_type, "pollEnvelopesResponse");

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, old_key);
    EXPECT_EQ(calls[1].first, new_key);
    // The id given to the data function must be the one on the line sent with that data, as the
    // authorisation is built from it.
    EXPECT_EQ(calls[0].second, requests[1].value->as_object().find("requestId")->as_string());
    EXPECT_EQ(calls[1].second, requests[3].value->as_object().find("requestId")->as_string());
    EXPECT_EQ(entry(relay.address()).public_key, new_key);
}

TEST_F(AuthenticatedClientTest, IdentityChangedSignedByThePinnedKeyIsNotAReidentification) {
    ASSERT_TRUE(Succeeds(identify(relay)));
    // The relay keeps its key and signs the notice with it, so the notice contradicts itself. It
    // must end the request without a new handshake or a second try.
    relay.set_fault("discoverRelays", Fault::answer_type("clientIdentityChanged"));
    EXPECT_TRUE(Fails(discover(relay), Error::InvalidSignature));
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(relay.count("discoverRelays"), 1u);
    EXPECT_EQ(entry(relay.address()).public_key, relay.public_key());
}

TEST_F(AuthenticatedClientTest, ASecondIdentityChangedAfterTheReidentificationFails) {
    ASSERT_TRUE(Succeeds(identify(relay)));
    const std::string new_key = relay.rotate_key();
    // The fault outlasts the rotation: the first notice is genuine and leads to a handshake, but
    // the second is signed by the key just pinned. The client stops there, after two handshakes in
    // all and two tries, instead of going round again.
    relay.set_fault("discoverRelays", Fault::answer_type("clientIdentityChanged"));
    EXPECT_TRUE(Fails(discover(relay), Error::InvalidSignature));
    EXPECT_EQ(relay.count("clientIdentityRequest"), 2u);
    EXPECT_EQ(relay.count("discoverRelays"), 2u);
    // The handshake in between pinned the new key.
    EXPECT_EQ(entry(relay.address()).public_key, new_key);
}

TEST_F(AuthenticatedClientTest, AFailedHandshakePinsNothing) {
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        std::optional<std::string> expected;
        Error error;
    };
    // An answer that cannot be read as a signed message is InvalidEncoding, one that reads but
    // proves nothing is InvalidSignature, and a closed connection is UnexpectedRelayResponse. The
    // last case sets no fault: the handshake is genuine, but its key differs from the one the
    // caller expects.
    const Case cases[] = {
        {"another answer type",
         Fault::answer_type("clientIdentityResponses"),
         {},
         Error::InvalidSignature},
        {"a numeric challenge",
         Fault::answer_data(json::Object{{"challenge", 5}}),
         {},
         Error::InvalidSignature},
        {"no challenge", Fault::answer_data(json::Object()), {}, Error::InvalidSignature},
        {"data that is no object", Fault::answer_data(nullptr), {}, Error::InvalidSignature},
        {"another challenge", Fault::wrong_echo(), {}, Error::InvalidSignature},
        {"signed by another key", Fault::foreign_signature(), {}, Error::InvalidSignature},
        {"signed 301 s early", Fault::clock_skew(-301s), {}, Error::InvalidSignature},
        {"not a signed answer",
         Fault::raw("{\"type\":\"clientIdentityResponse\"}"),
         {},
         Error::InvalidEncoding},
        {"no answer", Fault::close_without_answer(), {}, Error::UnexpectedRelayResponse},
        {"another key than the announced one", std::nullopt, store::testing::key(9),
         Error::InvalidSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the fault of the previous case, which the case without a fault would otherwise
        // inherit.
        relay.clear_faults();
        if (c.fault) {
            relay.set_fault("clientIdentityRequest", *c.fault);
        }
        EXPECT_TRUE(Fails(identify(relay, true, c.expected), c.error));
        EXPECT_TRUE(relay_state().contacts.empty());
    }
    // The announced key itself passes.
    relay.clear_faults();
    EXPECT_TRUE(Succeeds(identify(relay, true, relay.public_key())));
}

TEST_F(AuthenticatedClientTest, RequestAnswersMustBeAuthenticAndOfTheExpectedType) {
    ASSERT_TRUE(Succeeds(identify(relay)));
    struct Case {
        const char* name;
        Fault fault;
        Error error;
    };
    // Time, signature and binding faults give InvalidSignature, while an authentic answer of the
    // wrong type gives UnexpectedRelayResponse. Even the answer signed by another key starts no
    // handshake, as the count after the loop shows.
    const Case cases[] = {
        {"a refusal", Fault::refuse(), Error::UnexpectedRelayResponse},
        {"another answer type", Fault::answer_type("pollEnvelopesResponse"),
         Error::UnexpectedRelayResponse},
        {"signed 301 s early", Fault::clock_skew(-301s), Error::InvalidSignature},
        {"signed 301 s late", Fault::clock_skew(301s), Error::InvalidSignature},
        {"signed by another key", Fault::foreign_signature(), Error::InvalidSignature},
        {"bound to another request id", Fault::wrong_echo(), Error::InvalidSignature},
        {"not a signed answer", Fault::raw("[\"discoveredRelays\",[]]"), Error::InvalidEncoding},
        {"not UTF-8", Fault::invalid_utf8(), Error::InvalidEncoding},
        {"no answer", Fault::close_without_answer(), Error::UnexpectedRelayResponse},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay.set_fault("discoverRelays", c.fault);
        EXPECT_TRUE(Fails(discover(relay), c.error));
        // One try only: the answer named the pinned key.
        EXPECT_EQ(relay.count("discoverRelays"), ++sent);
    }
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(entry(relay.address()).public_key, relay.public_key());
}

TEST_F(AuthenticatedClientTest, AnswersMayLieFiveMinutesEitherWayAndNoMore) {
    // Relay and client share a clock that stands still unless moved, so the skew is exactly the
    // difference the client sees. On a real clock the few milliseconds of an exchange would blur
    // the limit.
    auto clock = std::make_shared<ManualClock>(1'700'000'000'000);
    relay.set_clock(clock);
    const transport::Operation op = operation(60s, clock);
    ASSERT_TRUE(Succeeds(run(client().identify(relay.endpoint(), false, std::nullopt, op))));
    // The limit belongs to the accepted range: 300000 ms either way passes and 300001 ms fails.
    // The unskewed answer at the end shows that earlier refusals leave the client usable.
    const std::pair<std::chrono::milliseconds, bool> skews[] = {
        {300s, true}, {-300s, true}, {300001ms, false}, {-300001ms, false}, {0ms, true}};
    for (const auto& [skew, passes] : skews) {
        SCOPED_TRACE(skew.count());
        relay.set_fault("discoverRelays", Fault::clock_skew(skew));
        const Result<crypto::SignedResponse> answer = discover(relay, op);
        if (passes) {
            EXPECT_TRUE(Succeeds(answer));
        } else {
            EXPECT_TRUE(Fails(answer, Error::InvalidSignature));
        }
    }
}

TEST_F(AuthenticatedClientTest, ADataFunctionErrorEndsTheRequestBeforeItIsSent) {
    DataFunction failing = [](std::string_view, std::string_view) -> Result<json::Value> {
        return Error::InvalidEnvelope;
    };
    const transport::Operation op = operation();
    EXPECT_TRUE(
        Fails(run(client().request_with_data(relay.endpoint(), "pollEnvelopes", std::move(failing),
                                             "pollEnvelopesResponse", op)),
              Error::InvalidEnvelope));
    // The handshake still happens, because the data function needs the relay's key as an argument.
    // The poll itself is not sent once that function has failed.
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(relay.count("pollEnvelopes"), 0u);
}

TEST_F(AuthenticatedClientTest, TheSessionIsTestedBeforeTheNetwork) {
    // The identity is right but the generation is one ahead of the store's, which is enough for
    // the session to count as stale.
    const AuthenticatedClient stale(db, store::Session{session.identity, session.generation + 1},
                                    transport);
    const transport::Operation op = operation();
    EXPECT_TRUE(Fails(run(stale.identify(relay.endpoint(), true, std::nullopt, op)),
                      Error::IdentityChanged));
    EXPECT_TRUE(Fails(run(stale.request(relay.endpoint(), "discoverRelays", empty_object(),
                                        "discoveredRelays", op)),
                      Error::IdentityChanged));
    std::this_thread::sleep_for(20ms);  // time for a stray connection to show; none may come
    EXPECT_EQ(relay.connections(), 0u);
}

TEST_F(AuthenticatedClientTest, AnIdentitySwitchDuringTheExchangeDropsTheAnswer) {
    relay.set_fault("clientIdentityRequest", Fault::hold());
    const transport::Operation op = operation();
    // run() blocks until the exchange ends, so it goes to another thread while this one switches
    // the identity.
    auto pending = std::async(std::launch::async, [&] {
        return run(client().identify(relay.endpoint(), false, std::nullopt, op));
    });
    // The order matters. The request must have reached the relay first, or the test of the session
    // before the network would give the error and the later one would go untested. The answer is
    // released only after the switch.
    ASSERT_TRUE(relay.wait_for_requests("clientIdentityRequest", 1));
    ASSERT_TRUE(Succeeds(db.replace_identity(session, store::testing::key(8))));
    relay.release();
    EXPECT_TRUE(Fails(pending.get(), Error::IdentityChanged));
    // Read straight from the database, since the fixture's session is no longer current. The relay
    // state must still be the default one, with no key carried over to the new identity.
    store::testing::RawDb raw(path);
    EXPECT_EQ(raw.meta("relayState"), json::to_text(model::RelayState{}).value());
}

TEST_F(AuthenticatedClientTest, TheRelayStateTransaction) {
    const std::uint64_t before = revision();
    configure({"b:2", "a:1"});
    // The edit function sees the state together with the configured origins, and what it returns
    // is handed back to the caller.
    const Result<std::size_t> seen = db.edit_relay_state(
        session, [](model::RelayState& state, const std::vector<std::string>& origins) {
            state.last_source = "source";
            return origins.size();
        });
    EXPECT_EQ(seen.value(), 2u);
    EXPECT_EQ(relay_state().last_source, "source");
    // One step comes from configure() and one from the edit.
    EXPECT_EQ(revision(), before + 2);

    // Unchanged, the state is still written and the revision raised.
    ASSERT_TRUE(Succeeds(
        db.edit_relay_state(session, [](model::RelayState&, const std::vector<std::string>&) {})));
    EXPECT_EQ(revision(), before + 3);

    const store::Session stale{session.identity, session.generation + 1};
    auto nothing = [](model::RelayState& state, const std::vector<std::string>&) {
        state.last_source = "changed";
    };
    EXPECT_TRUE(Fails(db.edit_relay_state(stale, nothing), Error::IdentityChanged));
    // Both entries are needed for the edit: with either missing, it must fail without writing
    // anything.
    for (const char* key : {"relayState", "origins"}) {
        SCOPED_TRACE(key);
        store::testing::RawDb raw(path);
        const std::optional<std::string> kept = raw.meta(key);
        raw.erase_meta(key);
        // Taken after the entry was removed, so the comparison covers just what the failed edit
        // did.
        const std::string unchanged = store::testing::dump(path);
        EXPECT_TRUE(Fails(db.edit_relay_state(session, nothing), Error::StorageFailed));
        EXPECT_EQ(store::testing::dump(path), unchanged);
        // Puts the entry back, so that the next round lacks only its own key and the final read
        // works.
        raw.set_meta(key, *kept);
    }
    EXPECT_EQ(relay_state().last_source, "source");
}

// Cancelling and deadlines while the client waits on the network.
class AuthenticatedClientInterruption : public AuthenticatedClientTest {
  protected:
    // Makes the same request twice: one is cancelled once waiting() says it has reached the stage
    // under test, the other runs into a short deadline. The endpoint must keep stalling for both.
    void expect_interrupted(const transport::Endpoint& endpoint, json::Value data,
                            const std::function<bool()>& waiting) {
        {
            // Declared before the future, so it is destroyed after it. The destructor of a future
            // from std::async waits for the task, so the task cannot outlive the operation even
            // when an assertion leaves early.
            const transport::Operation op = operation(60s);
            auto pending = std::async(std::launch::async, [&] {
                return run(
                    client().request(endpoint, "discoverRelays", data, "discoveredRelays", op));
            });
            ASSERT_TRUE(test_support::eventually(waiting));
            op.token.cancel();
            // The 30 s are half the operation's budget, so a cancellation that is ignored fails
            // here and is not mistaken for a deadline.
            ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
            EXPECT_TRUE(Fails(pending.get(), Error::Cancelled));
        }
        {
            const transport::Operation op = operation(400ms);
            EXPECT_TRUE(Fails(
                run(client().request(endpoint, "discoverRelays", data, "discoveredRelays", op)),
                Error::DeadlineReached));
        }
    }
};

TEST_F(AuthenticatedClientInterruption, DuringTheConnect) {
    test_support::SilentListener full(test_support::SilentListener::Mode::NeverAccept);
    // A connect that is never completed gives no event to wait for, so 50 ms of elapsed time stand
    // for "the client is connecting".
    const auto begin = std::chrono::steady_clock::now();
    expect_interrupted(full.endpoint(), empty_object(),
                       [&] { return std::chrono::steady_clock::now() - begin > 50ms; });
}

TEST_F(AuthenticatedClientInterruption, DuringTheWrite) {
    // A pinned key: the request goes out at once, and it is too large for the
    // buffers of a listener that never reads.
    test_support::SilentListener silent(test_support::SilentListener::Mode::AcceptAndIgnore);
    // Any well-formed key will do, as this listener never answers. Without a pinned key the client
    // would get stuck reading the handshake answer instead of writing the request.
    ASSERT_TRUE(Succeeds(client().remember(silent.endpoint(), relay.public_key(), 1)));
    // 16 << 20 is 16 MiB of text. An accepted connection is the sign that the client has gone on
    // to the write.
    expect_interrupted(silent.endpoint(), json::Value(std::string(16 << 20, 'x')),
                       [&] { return silent.accepted() >= 1; });
}

TEST_F(AuthenticatedClientInterruption, DuringTheRead) {
    // The fault covers just this request type, so the identify below still works and pins the key.
    // The request then goes out whole and the client waits for an answer that does not come.
    relay.set_fault("discoverRelays", Fault::hang());
    ASSERT_TRUE(Succeeds(identify(relay)));
    expect_interrupted(relay.endpoint(), empty_object(),
                       [&] { return relay.count("discoverRelays") >= 1; });
}

}  // namespace
}  // namespace vesk_client_core::authenticated

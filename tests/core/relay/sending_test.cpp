/*
 * Sends messages through a `SendingEngine` against relays run inside the test and checks what the
 * caller, the relays and the store each end up with. A test configures relay addresses, often sets
 * a fault on `pushEnvelope`, then sends on its own thread or through `start()`, which leaves the
 * test free to act while a push is held. The receipt can arrive while a background job still
 * serves other relays, so tests that count final requests or failures first wait for
 * `jobs_finished()`. The later cases cover cancelling and deadlines in the middle of a job, and a
 * table of failures that must surface before a relay sees a connection.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/envelope.hpp"
#include "core/relay/sending.hpp"
#include "core/store/keeper.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/silent_listener.hpp"
#include "tests/support/test_relay.hpp"

namespace vesk_client_core::sending {
namespace {

using namespace std::chrono_literals;
using store::testing::Fails;
using store::testing::Succeeds;
using test_support::eventually;
using test_support::Fault;
using test_support::TestRelay;

crypto::Identity generated() {
    return crypto::Identity::generate().value();
}

// Public: the cases of the early failures below reach into it.
class SendingEngineTest : public test_support::RelayTest {
  public:
    // Prepares what a successful send needs besides a relay: the sender's own keys in the vault
    // and the peer as a contact with an encryption key. The early failure cases take these away
    // one at a time.
    SendingEngineTest()
        : peer(generated()),
          peer_key(peer.identity_public_key.view()),
          vault(std::make_shared<vault::testing::MemoryVault>()),
          secrets(std::make_shared<vault::VaultSecrets>(vault)) {
        // `secrets` reads from this vault, so a send without this entry ends in
        // `SecretsUnavailable`, as the NoKeysInTheKeyring case shows.
        EXPECT_TRUE(Succeeds(vault->write(me)));
        const model::Contact contact{"peer", peer_key,
                                     std::string(peer.encryption_public_key.view()), "Peer", 1.0};
        EXPECT_TRUE(Succeeds(db.put_contact(session, contact)));
    }

    // Builds a new engine for each call, so what one send leaves to the next, such as a pinned
    // relay key, has to come from the database or the shared transport. With `nullopt` the engine
    // is given no session of its own.
    SendingEngine engine() const { return SendingEngine(db, std::nullopt, transport, secrets); }

    Result<SendReceipt> send(const std::string& content = "hello",
                             const transport::Operation& op = operation()) {
        // The temporary engine lives until the end of this full expression, so it outlasts
        // `run()`. A job still busy with a second relay goes on after the engine is gone.
        return run(engine().send(peer_key, content, op));
    }

    // Runs `send()` on another thread so that the test can release, cancel or change the store
    // meanwhile. Content and operation are moved into the task, but the fixture is captured by
    // pointer. The future of `std::async` waits in its destructor, so a test that returns early
    // still joins the send before the fixture goes away.
    std::future<Result<SendReceipt>> start(std::string content, transport::Operation op) {
        return std::async(std::launch::async, [this, content = std::move(content),
                                               op = std::move(op)] { return send(content, op); });
    }
    std::future<Result<SendReceipt>> start(std::string content = "hello") {
        return start(std::move(content), operation());
    }

    // Every job has ended once nothing but the fixture holds the transport.
    bool jobs_finished() const { return transport.use_count() == 1; }

    // The snapshot is a local copy, so indexing it with a peer that has no messages yet gives an
    // empty list and leaves the store as it was.
    std::vector<model::Message> sent_messages() {
        model::Snapshot snapshot = store::testing::value_of(db.snapshot(session));
        return snapshot.messages[peer_key];
    }

    // The text of an envelope that a relay holds for the peer.
    std::string opened(const json::Value& stored) {
        // Decryption uses the peer's keys together with the sender's public encryption key, so a
        // readable text shows that the envelope was made for this pair.
        const crypto::Envelope envelope = json::from_value<crypto::Envelope>(stored).value();
        return envelope.decrypt(peer, me.encryption_public_key.view()).value();
    }

    // Takes the id from the first recorded push. `at(0)` throws when there is none, so call this
    // after a push is known to have arrived.
    static std::string pushed_message_id(const TestRelay& relay) {
        const std::vector<test_support::RecordedRequest> pushes = relay.requests_of("pushEnvelope");
        return pushes.at(0)
            .value->as_object()
            .find("data")
            ->as_object()
            .find("messageId")
            ->as_string();
    }

    // The order of these members matters: `peer_key` is taken from `peer`, and `secrets` wraps
    // `vault`, so each source has to be declared first.
    crypto::Identity peer;
    std::string peer_key;
    std::shared_ptr<vault::testing::MemoryVault> vault;
    std::shared_ptr<const reception::Secrets> secrets;
};

TEST(SendReceipt, IsWrittenAsAnObjectInMemberOrder) {
    // Comparing the text rather than parsed values pins both the order of the members and the
    // spelling `messageId` for `message_id`.
    EXPECT_EQ(json::to_text(SendReceipt{"id-1", 1700000000000, true}).value(),
              "{\"messageId\":\"id-1\",\"timestamp\":1700000000000,\"recorded\":true}");
}

TEST_F(SendingEngineTest, TheReceiptComesAtTheFirstConfirmationAndASecondRelayFollowsLater) {
    TestRelay a;
    TestRelay b;
    configure({a.address(), b.address()});
    for (TestRelay* relay : {&a, &b}) {
        // Holds one push per relay, so neither can confirm before the test says so.
        relay->set_fault("pushEnvelope", Fault::hold(), 1);
    }
    // Read before the send starts, which makes it a lower bound for the timestamp in the receipt.
    const std::uint64_t before = transport::SystemClock().now_ms();
    auto pending = start("hello");

    ASSERT_TRUE(eventually([&] { return a.count("pushEnvelope") + b.count("pushEnvelope") >= 1; }));
    // Which relay gets the first push is not fixed, so the roles are assigned from the counts. A
    // held push is already counted although it has no answer yet.
    TestRelay& first = a.count("pushEnvelope") == 1 ? a : b;
    TestRelay& second = &first == &a ? b : a;
    first.release();
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    const Result<SendReceipt> receipt = pending.get();
    ASSERT_TRUE(Succeeds(receipt));
    EXPECT_TRUE(receipt->recorded);
    EXPECT_GE(receipt->timestamp, before);

    // The caller has its answer while the second relay still holds back its own.
    ASSERT_TRUE(second.wait_for_requests("pushEnvelope", 1));
    // A held push is counted but not stored, so the second relay is still empty here. The message
    // is nevertheless in the store already, because recording goes with the first confirmation and
    // not with the end of the job.
    EXPECT_TRUE(second.stored(peer_key).empty());
    EXPECT_EQ(first.stored(peer_key).size(), 1u);
    EXPECT_EQ(sent_messages().size(), 1u);
    second.release();
    // The second confirmation arrives after the receipt, on the job's own time. Without this wait
    // the checks below would race with it.
    ASSERT_TRUE(eventually([&] { return jobs_finished(); }));

    for (TestRelay* relay : {&a, &b}) {
        const std::vector<json::Value> held = relay->stored(peer_key);
        ASSERT_EQ(held.size(), 1u);
        // Equal stored values show that one envelope went to both relays, rather than one made for
        // each.
        EXPECT_EQ(held[0], first.stored(peer_key)[0]);
        EXPECT_EQ(opened(held[0]), "hello");
        EXPECT_EQ(relay->count("pushEnvelope"), 1u);
    }
    const std::vector<model::Message> messages = sent_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, receipt->message_id);
    EXPECT_EQ(messages[0].content, "hello");
    EXPECT_EQ(messages[0].from, session.identity);
    EXPECT_EQ(messages[0].to, peer_key);
    // The stored message carries the very timestamp and id that the receipt reported, so a caller
    // can match the two.
    EXPECT_EQ(messages[0].timestamp, json::Value(receipt->timestamp));
    EXPECT_TRUE(messages[0].sent);
    EXPECT_EQ(pushed_message_id(a), receipt->message_id);
}

// The counts hold in either order of visits. If the refusing relay comes first, the pass moves on
// to the good one; if it comes second, it is still visited after the receipt has been given.
TEST_F(SendingEngineTest, OneAcceptanceIsEnoughWhenTheOtherRelaysFail) {
    TestRelay good;
    TestRelay refusing;
    refusing.set_fault("pushEnvelope", Fault::refuse());
    configure({good.address(), refusing.address()});
    const Result<SendReceipt> receipt = send();
    ASSERT_TRUE(Succeeds(receipt));
    EXPECT_TRUE(receipt->recorded);
    ASSERT_TRUE(eventually([&] { return jobs_finished(); }));
    // One pass: no further attempt after the one acceptance.
    EXPECT_EQ(good.count("pushEnvelope"), 1u);
    EXPECT_EQ(refusing.count("pushEnvelope"), 1u);
    // Just the refusal is charged, so the good relay keeps a count of zero.
    EXPECT_EQ(entry(refusing.address()).failures, 1u);
    EXPECT_EQ(entry(good.address()).failures, 0u);
    EXPECT_EQ(good.stored(peer_key).size(), 1u);
    EXPECT_TRUE(refusing.stored(peer_key).empty());
}

TEST_F(SendingEngineTest, TheFirstSendPinsTheRelayAndTheNextOneNeedsNoHandshake) {
    TestRelay relay;
    configure({relay.address()});
    ASSERT_TRUE(Succeeds(send("one")));
    // An unknown relay is asked for its identity before the push, and the key it gives is kept in
    // its entry. The second send finds that key, so two sends make one handshake and two pushes.
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(entry(relay.address()).public_key, relay.public_key());
    ASSERT_TRUE(Succeeds(send("two")));
    EXPECT_EQ(relay.count("clientIdentityRequest"), 1u);
    EXPECT_EQ(relay.count("pushEnvelope"), 2u);
    EXPECT_EQ(sent_messages().size(), 2u);
}

TEST_F(SendingEngineTest, ARotatedRelayKeyIsLearnedOnTheWay) {
    TestRelay relay;
    configure({relay.address()});
    ASSERT_TRUE(Succeeds(send("one")));
    // The entry still holds the old key at this point, so the next push goes out under a key the
    // relay no longer uses.
    const std::string new_key = relay.rotate_key();
    const Result<SendReceipt> receipt = send("two");
    ASSERT_TRUE(Succeeds(receipt));

    const std::vector<test_support::RecordedRequest> requests = relay.requests();
    // Requests 0 and 1 are the handshake and push of the first send. The second send adds three: a
    // push answered with the changed identity, a new handshake, and the push again under the new
    // key.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].type, "pushEnvelope");
    EXPECT_EQ(requests[2].answer_type, "clientIdentityChanged");
    EXPECT_EQ(requests[3].type, "clientIdentityRequest");
    EXPECT_EQ(requests[4].type, "pushEnvelope");
    EXPECT_EQ(requests[4].answer_type, "envelopeReceptionConfirmation");
    EXPECT_EQ(entry(relay.address()).public_key, new_key);
    EXPECT_EQ(relay.stored(peer_key).size(), 2u);
}

TEST_F(SendingEngineTest, AConfirmationOfAnotherMessageIdIsARelayFailure) {
    TestRelay echoing;
    TestRelay good;
    // The relay answers with a confirmation, but for a different id. Such an answer must not
    // produce a receipt, so it counts as a failure and the good relay has to supply the
    // acceptance.
    echoing.set_fault("pushEnvelope", Fault::wrong_echo());
    configure({echoing.address(), good.address()});
    ASSERT_TRUE(Succeeds(send()));
    ASSERT_TRUE(eventually([&] { return jobs_finished(); }));
    EXPECT_EQ(echoing.count("pushEnvelope"), 1u);
    EXPECT_EQ(entry(echoing.address()).failures, 1u);
    EXPECT_EQ(good.stored(peer_key).size(), 1u);
    EXPECT_EQ(sent_messages().size(), 1u);
}

TEST_F(SendingEngineTest, ARelayKeyAlreadyTriedInThePassIsSkippedWithoutAPush) {
    // Two spellings of one relay: two candidates while neither is pinned, one key.
    TestRelay relay;
    configure({relay.address(), "localhost:" + std::to_string(relay.port())});
    ASSERT_TRUE(Succeeds(send()));
    // The second spelling may be handled after the receipt is out, so its handshake is certain to
    // be counted only once the job has ended.
    ASSERT_TRUE(eventually([&] { return jobs_finished(); }));
    // Both spellings need a handshake before their key is known. The second one reveals the key
    // just used, so its push is left out: two handshakes, one push.
    EXPECT_EQ(relay.count("clientIdentityRequest"), 2u);
    EXPECT_EQ(relay.count("pushEnvelope"), 1u);
    EXPECT_EQ(relay.stored(peer_key).size(), 1u);
}

TEST_F(SendingEngineTest, ThreeFailedPassesWithTheirPausesEndInNetworkUnavailable) {
    TestRelay a;
    TestRelay b;
    // Nothing listens on this port, so the connect itself fails, unlike the two relays that answer
    // with a refusal.
    const std::string unreachable = "127.0.0.1:" + std::to_string(test_support::closed_port());
    for (TestRelay* relay : {&a, &b}) {
        relay->set_fault("pushEnvelope", Fault::refuse());
    }
    configure({a.address(), b.address(), unreachable});
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(Fails(send(), Error::NetworkUnavailable));
    // The pauses of 1 s and 2 s lie between the three passes.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 3s);
    for (TestRelay* relay : {&a, &b}) {
        // One push and one failure per pass gives three of each. The handshake happens once,
        // because the key learned in the first pass stays pinned even though the push was refused.
        EXPECT_EQ(relay->count("pushEnvelope"), 3u);
        EXPECT_EQ(relay->count("clientIdentityRequest"), 1u);
        EXPECT_EQ(entry(relay->address()).failures, 3u);
    }
    // An address that never completed a handshake gave no key to pin, and failing to reach it does
    // not create an entry.
    EXPECT_FALSE(has_entry(unreachable));
    EXPECT_TRUE(sent_messages().empty());
}

TEST_F(SendingEngineTest, APassVisitsAtMostTenCandidates) {
    std::vector<std::unique_ptr<TestRelay>> relays;
    std::vector<std::string> origins;
    for (int i = 0; i < 12; ++i) {
        relays.push_back(std::make_unique<TestRelay>());
        relays.back()->set_fault("pushEnvelope", Fault::refuse());
        origins.push_back(relays.back()->address());
    }
    configure(origins);
    EXPECT_TRUE(Fails(send(), Error::NetworkUnavailable));
    std::size_t pushes = 0;
    for (const auto& relay : relays) {
        // A relay is visited at most once per pass, so three passes can bring it three pushes at
        // most. Which relays a pass leaves out is not fixed, hence a bound here and an exact
        // figure only for the sum.
        EXPECT_LE(relay->count("pushEnvelope"), 3u);
        pushes += relay->count("pushEnvelope");
    }
    // Three passes of ten candidates make 30 pushes; visiting all twelve relays would make 36.
    EXPECT_EQ(pushes, 30u);
}

TEST_F(SendingEngineTest, AConflictingStoredCopyGivesAReceiptThatWasNotRecorded) {
    TestRelay relay;
    configure({relay.address()});
    relay.set_fault("pushEnvelope", Fault::hold(), 1);
    auto pending = start("mine");
    ASSERT_TRUE(relay.wait_for_requests("pushEnvelope", 1));
    const std::string id = pushed_message_id(relay);
    // Puts a different message under the same id while the push is held. This has to happen
    // between the push, which reveals the id, and the release, which lets the engine record its
    // own copy.
    ASSERT_TRUE(Succeeds(db.record_sent(
        session, store::testing::sent(session.identity, peer_key, id, "another", json::Value(1)))));
    relay.release();
    const Result<SendReceipt> receipt = pending.get();
    ASSERT_TRUE(Succeeds(receipt));
    EXPECT_EQ(receipt->message_id, id);
    // The relay did accept the message, so the send succeeds and the flag alone reports the
    // conflict. The copy that was stored first stays unchanged.
    EXPECT_FALSE(receipt->recorded);
    const std::vector<model::Message> messages = sent_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].content, "another");
}

TEST_F(SendingEngineTest, AnIdentityResetDuringTheDeliveryReachesTheCaller) {
    TestRelay relay;
    configure({relay.address()});
    relay.set_fault("pushEnvelope", Fault::hold(), 1);
    auto pending = start();
    ASSERT_TRUE(relay.wait_for_requests("pushEnvelope", 1));
    // Clears the identity after the push has left but before its confirmation, so the change can
    // be noticed only when the delivery comes to be recorded.
    ASSERT_TRUE(Succeeds(db.clear(session)));
    relay.release();
    EXPECT_TRUE(Fails(pending.get(), Error::IdentityChanged));
    ASSERT_TRUE(eventually([&] { return jobs_finished(); }));
    store::testing::RawDb raw(path);
    // Counts the rows directly, since the fixture's session no longer stands for a current
    // identity. Zero shows that the late confirmation wrote nothing into the cleared store.
    EXPECT_EQ(raw.count("messages"), 0);
}

// Cancelling and deadlines while the job waits: the waiting caller receives
// the operation's error, and the job ends.
class SendingEngineInterruption : public SendingEngineTest {
  protected:
    // Cancels once `waiting` reports that the job has reached the step under test. `start()`
    // receives a copy of the operation, so this relies on copies sharing one cancellation token.
    // The 60 s budget is longer than the 30 s wait below, so the deadline cannot be what ends the
    // send in time.
    void expect_cancelled(const std::function<bool()>& waiting) {
        const transport::Operation op = operation(60s);
        auto pending = start("hello", op);
        ASSERT_TRUE(eventually(waiting));
        op.token.cancel();
        ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(Fails(pending.get(), Error::Cancelled));
        EXPECT_TRUE(eventually([&] { return jobs_finished(); }));
    }

    // Sends on the calling thread and lets the budget run out. The final check also covers a
    // cancelled send made earlier in the same test, because both use one store.
    void expect_deadline(std::chrono::milliseconds budget) {
        EXPECT_TRUE(Fails(send("hello", operation(budget)), Error::DeadlineReached));
        EXPECT_TRUE(eventually([&] { return jobs_finished(); }));
        EXPECT_TRUE(sent_messages().empty());
    }
};

TEST_F(SendingEngineInterruption, DuringTheConnect) {
    test_support::SilentListener full(test_support::SilentListener::Mode::NeverAccept);
    configure({"127.0.0.1:" + std::to_string(full.port())});
    const auto begin = std::chrono::steady_clock::now();
    // A connect that never completes gives the test nothing to observe, so elapsed time stands in
    // for a sign that the step was reached.
    expect_cancelled([&] { return std::chrono::steady_clock::now() - begin > 50ms; });
    expect_deadline(400ms);
}

TEST_F(SendingEngineInterruption, DuringTheRead) {
    TestRelay relay;
    relay.set_fault("pushEnvelope", Fault::hang());
    configure({relay.address()});
    expect_cancelled([&] { return relay.count("pushEnvelope") >= 1; });
    expect_deadline(400ms);
    // One push from the cancelled send and one from the expired send: an interrupted read is not
    // followed by another attempt.
    EXPECT_EQ(relay.count("pushEnvelope"), 2u);
}

TEST_F(SendingEngineInterruption, DuringThePauseBeforeTheLastPass) {
    TestRelay relay;
    relay.set_fault("pushEnvelope", Fault::refuse());
    configure({relay.address()});
    expect_cancelled([&] {
        const auto pushes = relay.requests_of("pushEnvelope");
        // A second push that has its answer means the second pass is over and the pause before the
        // third has begun. The count alone would also be true while that answer is still on its
        // way.
        return pushes.size() >= 2 && !pushes[1].answer_type.empty();
    });
    EXPECT_EQ(relay.count("pushEnvelope"), 2u);

    // 2.5 s: the second pass ends after about 1 s, the pause after it would
    // end at about 3 s.
    expect_deadline(2500ms);
    // Two pushes from the cancelled send plus two from this one. A third pass in either would
    // raise the sum.
    EXPECT_EQ(relay.count("pushEnvelope"), 4u);
}

// Failures found before any relay is contacted.
class OtherSecrets final : public reception::Secrets {
  public:
    // With `true`, loading throws, and the engine has to turn that into an error result. With
    // `false`, it returns newly generated keys, which do not belong to the session's identity.
    explicit OtherSecrets(bool throws) : throws_(throws) {}
    Result<crypto::Identity> load(const store::Session&) const override {
        if (throws_) {
            throw std::runtime_error("keyring gone");
        }
        return crypto::Identity::generate();
    }

  private:
    bool throws_;
};

// One row of the table: the test name, the expected error, and a function that spoils one
// condition on the fixture and then sends.
struct EarlyFailure {
    const char* name;
    Error error;
    std::function<Result<SendReceipt>(SendingEngineTest&)> attempt;
};

class SendingEngineEarlyFailure : public SendingEngineTest,
                                  public ::testing::WithParamInterface<EarlyFailure> {
  protected:
    TestRelay relay;
};

// Sends like the fixture's own `send()`, but through an engine the case has built with another
// store, session or source of keys.
Result<SendReceipt> with_engine(SendingEngineTest& t, const SendingEngine& engine) {
    return t.run(engine.send(t.peer_key, "hello", test_support::RelayTest::operation()));
}

// The rows hold functions, so nothing is opened or sent until a test calls `attempt`.
const EarlyFailure early_failures[] = {
    {"NoSessionAnywhere", Error::IdentityNotInitialized,
     [](SendingEngineTest& t) {
         const std::string empty_path = t.dir.file("empty.db");
         const store::Database empty = store::testing::open_store(empty_path);
         // The outcome is kept in a local so that the keeper for this extra store can be released
         // before returning. The fixture's own store has a session, which is why a second one is
         // needed.
         Result<SendReceipt> outcome =
             with_engine(t, SendingEngine(empty, std::nullopt, t.transport, t.secrets));
         store::release_keeper(empty_path);
         return outcome;
     }},
    {"AnEngineSessionThatIsNoLongerCurrent", Error::IdentityChanged,
     [](SendingEngineTest& t) {
         // The identity is right and only the generation differs, so matching the identity alone
         // would not catch this.
         return with_engine(t, t.engine().for_session(
                                   store::Session{t.session.identity, t.session.generation + 1}));
     }},
    {"ReceptionNotReady", Error::StorageFailed,
     [](SendingEngineTest& t) {
         // Changes the flag directly in the database. The next case removes it instead, and both
         // must give the same error, so an absent flag is not taken as ready.
         store::testing::RawDb(t.path).set_meta("receptionReady", "false");
         return t.send();
     }},
    {"ReceptionReadyAbsent", Error::StorageFailed,
     [](SendingEngineTest& t) {
         store::testing::RawDb(t.path).erase_meta("receptionReady");
         return t.send();
     }},
    {"NotAContact", Error::InvalidIdentity,
     [](SendingEngineTest& t) {
         return t.run(t.engine().send(store::testing::key(3), "hello",
                                      test_support::RelayTest::operation()));
     }},
    {"NoAllowedRelay", Error::NoAllowedRelays,
     [](SendingEngineTest& t) {
         // Runs after the test body has configured its relay, so this replaces that list with an
         // empty one.
         EXPECT_TRUE(Succeeds(t.db.configure_relays(t.session, {}, model::RelayMode::Automatic)));
         return t.send();
     }},
    {"NoKeysInTheKeyring", Error::SecretsUnavailable,
     [](SendingEngineTest& t) {
         EXPECT_TRUE(Succeeds(t.vault->remove(t.session.identity)));
         return t.send();
     }},
    {"TheLoadingTaskFails", Error::SecretsUnavailable,
     [](SendingEngineTest& t) {
         return with_engine(t, SendingEngine(t.db, std::nullopt, t.transport,
                                             std::make_shared<OtherSecrets>(true)));
     }},
    {"KeysOfAnotherIdentity", Error::IdentityChanged,
     [](SendingEngineTest& t) {
         return with_engine(t, SendingEngine(t.db, std::nullopt, t.transport,
                                             std::make_shared<OtherSecrets>(false)));
     }},
    {"AMalformedEncryptionKey", Error::InvalidEncoding,
     [](SendingEngineTest& t) {
         const model::Contact broken{"peer", t.peer_key, "not-a-key", std::nullopt, 1.0};
         store::testing::RawDb raw(t.path);
         // There is no WHERE clause because the fixture stores a single contact. The JSON text
         // contains no single quote, so it can stand inside the SQL literal.
         raw.exec("UPDATE contacts SET body='" + json::to_text(broken).value() + "'");
         return t.send();
     }},
    {"AMessageTooLong", Error::InvalidEnvelope,
     [](SendingEngineTest& t) {
         // One byte above the limit, the smallest length that has to be refused.
         return t.send(std::string(crypto::Envelope::max_message_bytes + 1, 'x'));
     }},
    {"AnExpiredOperation", Error::DeadlineReached,
     [](SendingEngineTest& t) { return t.send("hello", test_support::RelayTest::operation(0ms)); }},
    {"ACancelledOperation", Error::Cancelled,
     [](SendingEngineTest& t) {
         const transport::Operation op = test_support::RelayTest::operation();
         op.token.cancel();
         return t.send("hello", op);
     }},
};

TEST_P(SendingEngineEarlyFailure, ReachesNoRelay) {
    // The relay is configured before the attempt and has no fault set, so an engine that went too
    // far would find it ready to answer.
    configure({relay.address()});
    EXPECT_TRUE(Fails(GetParam().attempt(*this), GetParam().error));
    std::this_thread::sleep_for(20ms);  // time for a stray connection to show; none may come
    EXPECT_EQ(relay.connections(), 0u);
    // Checked without polling, because these failures must leave no job holding the transport.
    EXPECT_TRUE(jobs_finished());
}

INSTANTIATE_TEST_SUITE_P(SendingEngine, SendingEngineEarlyFailure,
                         ::testing::ValuesIn(early_failures),
                         [](const ::testing::TestParamInfo<EarlyFailure>& info) {
                             // The row's name becomes the suffix of the test name, so it must be
                             // unique in the table and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vesk_client_core::sending

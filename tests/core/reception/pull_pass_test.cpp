/*
 * Runs reception passes for Bob against test relays and checks which envelopes are stored,
 * rejected, acknowledged or left waiting. A test deposits envelopes or sets a relay fault, calls
 * sync_manual, and then compares the returned counters with Bob's store and with what the relays
 * hold and were asked. An envelope leaves a relay through its acknowledgement, so held_for_bob
 * tells what the next run will be offered again. Where it matters which relay is visited first,
 * the tests treat the relays alike and add up their counts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/codec.hpp"
#include "core/crypto/envelope.hpp"
#include "core/reception/engine.hpp"
#include "tests/support/reception_fixture.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::reception {
namespace {

using namespace std::chrono_literals;
using test_support::counters;
using test_support::Fault;

class PullPass : public test_support::ReceptionTest {
  protected:
    // An envelope sealed by the sender for Bob under the given encryption key.
    json::Value sealed(const crypto::Identity& sender, std::string_view recipient_key,
                       const std::string& text, const std::string& id) {
        // The counter gives successive envelopes of a test different nonces: the first starts with
        // byte 1, the second with 2. Cut to one byte, the value repeats after 256 envelopes.
        std::array<std::uint8_t, 24> nonce{};
        nonce[0] = static_cast<std::uint8_t>(++nonces_);
        Result<crypto::Envelope> envelope =
            crypto::Envelope::encrypt(sender, bob.key(), recipient_key, crypto::as_bytes(text),
                                      transport::SystemClock().now_ms(), id, nonce);
        // A fatal ASSERT needs a void function, so a failed encryption is reported with EXPECT and
        // a default value is returned.
        EXPECT_TRUE(store::testing::Succeeds(envelope));
        return envelope ? json::to_value(*envelope) : json::Value();
    }

    void use_origins(const std::vector<std::string>& origins) {
        ASSERT_TRUE(store::testing::Succeeds(
            bob.db.configure_relays(bob.session, origins, model::RelayMode::Configured)));
    }

    // Matches the exact address text, so two spellings of one relay have separate entries. Without
    // a match the test is marked failed and goes on with a default entry.
    model::KnownRelay entry(const std::string& address) {
        const auto state = store::testing::value_of(
            bob.db.read_value<model::RelayState>(bob.session, "relayState"));
        for (const model::KnownRelay& known : state.contacts) {
            if (known.address == address) {
                return known;
            }
        }
        ADD_FAILURE() << "no entry for " << address;
        return {};
    }

    // Zero stands both for a conversation that is fully read and for a peer without a
    // conversation, so callers first check that the message was added.
    std::uint64_t unread_from(const std::string& peer) {
        const model::Snapshot snapshot = store::testing::value_of(bob.db.snapshot(bob.session));
        for (const model::Conversation& conversation : snapshot.conversations) {
            if (conversation.peer_public_key == peer) {
                return conversation.unread;
            }
        }
        return 0;
    }

    int nonces_ = 0;
};

TEST_F(PullPass, StrangersOpenOnlyWithTheOwnKeyAndWhatDoesNotOpenStaysOnTheRelay) {
    // Bob's own identity is no contact of his: its envelope opens with his own
    // encryption key as the sender key.
    relay1.deposit(bob.key(), sealed(bob.identity, bob.identity.encryption_public_key.view(),
                                     "note to self", "self-1"));
    // A stranger sealed with its own key: it does not open with Bob's key.
    test_support::Party stranger("stranger", {});
    relay1.deposit(bob.key(), sealed(stranger.identity, bob.identity.encryption_public_key.view(),
                                     "hello from nowhere", "stranger-1"));
    // Elements that are no envelopes.
    json::Object partial;
    partial.append("to", json::Value(bob.key()));
    partial.append("messageId", json::Value("partial-1"));
    relay1.deposit(bob.key(), json::Value(std::move(partial)));
    relay1.deposit(bob.key(), json::parse(R"(["a","b","c","d",1,"six"])").value());

    // Four elements wait on relay1 and none on relay2. The note to self is stored and
    // acknowledged; the stranger's envelope and the two malformed elements are the 3 rejected.
    // Rejections are enough for "partial", although both relays answered and no acknowledgement
    // failed.
    const SyncResult run = sync_manual();
    EXPECT_EQ(run.reason, "partial");
    EXPECT_EQ(counters(run),
              "passes 1, relays 2, added 1, duplicates 0, rejected 3, acknowledged 1, failed 0, "
              "deferred 0");
    EXPECT_EQ(bob_messages_from(bob.key()), std::vector<std::string>{"note to self"});
    EXPECT_TRUE(bob_messages_from(stranger.key()).empty());
    // Only the stored envelope was acknowledged; the rejected ones are kept.
    EXPECT_EQ(relay1.count("acknowledgeEnvelope"), 1u);
    EXPECT_EQ(held_for_bob(relay1), 3u);

    // The kept elements are offered and rejected again, while the acknowledged note is gone and
    // does not come back as a duplicate.
    const SyncResult again = sync_manual();
    EXPECT_EQ(counters(again),
              "passes 1, relays 2, added 0, duplicates 0, rejected 3, acknowledged 0, failed 0, "
              "deferred 0");
    EXPECT_EQ(held_for_bob(relay1), 3u);
}

TEST_F(PullPass, ContactSealedUnderAnotherKeyOrConflictingCopyIsRejected) {
    const std::string id = send_to_bob("the original");
    ASSERT_EQ(sync_manual().messages_added, 1u);

    // Alice's signature, but a box that does not open under her key.
    test_support::Party stranger("stranger", {});
    relay1.deposit(bob.key(), sealed(alice.identity, stranger.identity.encryption_public_key.view(),
                                     "wrong box", "box-1"));
    // Alice's own envelope with the id of a stored message and another text.
    relay2.deposit(bob.key(), sealed(alice.identity, bob.identity.encryption_public_key.view(),
                                     "a different text", id));
    // Each relay contributes one rejection. Sharing the id of a stored message is not enough to be
    // a duplicate: a duplicate would be acknowledged and removed, whereas this copy stays on
    // relay2 and leaves the stored text unchanged.
    const SyncResult run = sync_manual();
    EXPECT_EQ(counters(run),
              "passes 1, relays 2, added 0, duplicates 0, rejected 2, acknowledged 0, failed 0, "
              "deferred 0");
    EXPECT_EQ(bob_messages_from(alice.key()), std::vector<std::string>{"the original"});
    EXPECT_EQ(held_for_bob(relay1), 1u);
    EXPECT_EQ(held_for_bob(relay2), 1u);
}

TEST_F(PullPass, TwoAddressesOfOneRelayArePolledOnce) {
    const std::string other = "localhost:" + std::to_string(relay1.port());
    use_origins({relay1.address(), other});
    send_to_bob("once only");
    // Taken after the send, so the difference below counts only the handshakes of the run.
    const std::size_t handshakes = relay1.count("clientIdentityRequest");

    const SyncResult run = sync_manual();
    EXPECT_EQ(run.reason, "completed");
    EXPECT_EQ(counters(run),
              "passes 1, relays 1, added 1, duplicates 0, rejected 0, acknowledged 1, failed 0, "
              "deferred 0");
    // Both addresses were identified; the second led to a key met before and
    // was skipped without a poll or a recorded outcome.
    EXPECT_EQ(relay1.count("clientIdentityRequest") - handshakes, 2u);
    EXPECT_EQ(relay1.count("pollEnvelopes"), 1u);
    EXPECT_EQ(entry(relay1.address()).public_key, relay1.public_key());
    EXPECT_EQ(entry(other).public_key, relay1.public_key());
    EXPECT_EQ(entry(relay1.address()).failures, 0u);
    EXPECT_EQ(entry(other).failures, 0u);
}

TEST_F(PullPass, EveryCandidateTakenUsesOneOfTheTenUnits) {
    // Eleven spellings of one relay, none pinned yet: eleven candidates.
    std::vector<std::string> origins;
    for (int variant = 0; variant < 11; ++variant) {
        std::string host = "localhost";
        // The four low bits of variant choose which of the first four letters become capitals, so
        // the strings all differ while naming the same host. Variant 5 has bits 0 and 2 set and
        // gives "LoCalhost".
        for (int bit = 0; bit < 4; ++bit) {
            if ((variant >> bit) & 1) {
                host[bit] = static_cast<char>(std::toupper(static_cast<unsigned char>(host[bit])));
            }
        }
        origins.push_back(host + ":" + std::to_string(relay1.port()));
    }
    use_origins(origins);
    const SyncResult run = sync_manual();
    EXPECT_EQ(run.reason, "completed");
    EXPECT_EQ(run.distinct_relays_responded, 1u);
    // Ten of the eleven addresses are identified and the last one is never tried. A candidate uses
    // up its unit even when it leads to a relay already met, which is why only one poll follows
    // ten handshakes.
    EXPECT_EQ(relay1.count("clientIdentityRequest"), 10u);
    EXPECT_EQ(relay1.count("pollEnvelopes"), 1u);
}

TEST_F(PullPass, AfterTwoRelaysAnsweredTheRestAreNotContacted) {
    test_support::TestRelay relay3;
    use_origins({relay1.address(), relay2.address(), relay3.address()});
    const SyncResult run = sync_manual();
    EXPECT_EQ(run.reason, "completed");
    EXPECT_EQ(run.distinct_relays_responded, 2u);
    EXPECT_EQ(relay1.count("pollEnvelopes") + relay2.count("pollEnvelopes") +
                  relay3.count("pollEnvelopes"),
              2u);
    // Any of the three may be the one left out, so the test counts relays without a single
    // request. That is stricter than counting polls, since a handshake alone would show up here.
    const std::size_t untouched = (relay1.requests().empty() ? 1 : 0) +
                                  (relay2.requests().empty() ? 1 : 0) +
                                  (relay3.requests().empty() ? 1 : 0);
    EXPECT_EQ(untouched, 1u);
}

TEST_F(PullPass, AnswerThatIsNoArrayIsARelayFailure) {
    ASSERT_EQ(sync_manual().reason, "completed");
    relay1.set_fault("pollEnvelopes", Fault::answer_data(json::Value(json::Object{})));
    send_to_bob("through the other relay");
    const SyncResult run = sync_manual();
    EXPECT_EQ(run.reason, "completed");
    // The bad answer shows in the relay count of 1 and in relay1's failures, not in "failed",
    // which counts acknowledgements. One answering relay is enough for "completed", and relay1
    // keeps its copy for a later run.
    EXPECT_EQ(counters(run),
              "passes 1, relays 1, added 1, duplicates 0, rejected 0, acknowledged 1, failed 0, "
              "deferred 0");
    EXPECT_EQ(entry(relay1.address()).failures, 1u);
    EXPECT_EQ(entry(relay2.address()).failures, 0u);
    EXPECT_EQ(held_for_bob(relay1), 1u);
    EXPECT_EQ(held_for_bob(relay2), 0u);
}

TEST_F(PullPass, IdentityChangeDuringAPollEndsTheRunAtOnce) {
    send_to_bob("never stored");
    // Both relays hold their answer, so the run blocks in its first poll whichever relay it visits
    // first.
    relay1.set_fault("pollEnvelopes", Fault::hold());
    relay2.set_fault("pollEnvelopes", Fault::hold());
    std::optional<SyncResult> run;
    std::thread runner([&] { run = sync_manual(); });
    // The identity must be cleared while a poll is pending, so the test waits until one has
    // reached a relay.
    ASSERT_TRUE(test_support::eventually(
        [&] { return relay1.count("pollEnvelopes") + relay2.count("pollEnvelopes") >= 1; }));
    ASSERT_TRUE(store::testing::Succeeds(bob.db.clear(bob.session)));
    relay1.release();
    relay2.release();
    runner.join();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->reason, "identity-changed");
    // A total of one poll shows that the run did not go on to the other relay after the held
    // answer arrived.
    EXPECT_EQ(relay1.count("pollEnvelopes") + relay2.count("pollEnvelopes"), 1u);
    EXPECT_EQ(run->messages_added, 0u);
    EXPECT_EQ(held_for_bob(relay1), 1u);
}

TEST_F(PullPass, VisiblePeerIsAskedForEveryEnvelope) {
    shown->show(alice.key());
    send_to_bob("seen at once");
    ASSERT_EQ(sync_manual().messages_added, 1u);
    EXPECT_EQ(unread_from(alice.key()), 0u);

    // With no peer on show the same contact's next message counts as unread, so visibility is
    // taken anew and not kept from the earlier run.
    shown->show(std::nullopt);
    send_to_bob("seen later");
    ASSERT_EQ(sync_manual().messages_added, 1u);
    EXPECT_EQ(unread_from(alice.key()), 1u);
}

}  // namespace
}  // namespace vesk_client_core::reception

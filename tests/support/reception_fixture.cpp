/*
 * Sets up two users, Alice and Bob, on two test relays, so that tests can send from one and
 * synchronize the other over TCP. Each party has its own database, identity and in-memory vault.
 * send_to_bob leaves a message on both relays, a sync call runs Bob's engine to completion on the
 * runtime, and bob_messages_from shows what reached his store.
 */
#include "tests/support/reception_fixture.hpp"

#include "core/relay/sending.hpp"
#include "core/store/keeper.hpp"
#include "tests/support/relay_fixture.hpp"

namespace vesk_client_core::test_support {

using namespace std::chrono_literals;

std::optional<std::string> ShownPeer::visible_peer() const {
    std::lock_guard lock(mutex_);
    return peer_;
}

void ShownPeer::show(std::optional<std::string> peer) {
    std::lock_guard lock(mutex_);
    peer_ = std::move(peer);
}

Party::Party(const std::string& name, const std::vector<std::string>& origins)
    : path(dir.file(name + ".db")),
      db(store::testing::open_store(path)),
      identity(store::testing::value_of(crypto::Identity::generate())),
      vault(std::make_shared<vault::testing::MemoryVault>()),
      secrets(std::make_shared<vault::VaultSecrets>(vault)),
      key_(identity.identity_public_key.view()) {
    // The store is set up for the same identity that goes into the vault below, so the session and
    // the secrets belong together.
    store::testing::Setup setup;
    setup.identity = key_;
    setup.origins = origins;
    session = store::testing::set_up(path, setup);
    EXPECT_TRUE(store::testing::Succeeds(vault->write(identity)));
}

Party::~Party() {
    store::release_keeper(path);
}

// ASSERT_TRUE returns from this function only; the calling test goes on with the failure recorded.
// The contact gets no name, and its id is built from the first eight characters of the other key.
void Party::add_contact(const Party& other) {
    const model::Contact contact{"contact-" + other.key().substr(0, 8), other.key(),
                                 std::string(other.identity.encryption_public_key.view()),
                                 std::nullopt, 1.0};
    ASSERT_TRUE(store::testing::Succeeds(db.put_contact(session, contact)));
}

ReceptionTest::ReceptionTest()
    : alice("alice", {relay1.address(), relay2.address()}),
      bob("bob", {relay1.address(), relay2.address()}),
      transport(std::make_shared<transport::TcpTransport>()) {
    // Each party must know the other's encryption key, so the contacts are added in both
    // directions.
    alice.add_contact(bob);
    bob.add_contact(alice);
}

// Each call builds a new engine over Bob's database, secrets and the shared transport, then binds
// it to his session. State that must last between syncs therefore has to live in those, not in the
// engine.
reception::ReceptionEngine ReceptionTest::engine() const {
    reception::ReceptionEngine engine{
        bob.db, std::nullopt, transport,    bob.secrets,
        shown,  nullptr,      std::nullopt, diagnostics::AppState::Foreground};
    return engine.for_session(bob.session);
}

namespace {

// A coroutine with parameters by value: they are moved into its frame and live until it finishes,
// whatever happens to the caller's copies.
runtime::awaitable<reception::SyncResult> run_sync(reception::ReceptionEngine engine,
                                                   scheduling::SyncRequest request,
                                                   transport::Operation operation) {
    co_return co_await engine.synchronize(std::move(request), std::move(operation));
}

runtime::awaitable<Result<sending::SendReceipt>> run_send(sending::SendingEngine engine,
                                                          std::string peer, std::string content) {
    co_return co_await engine.send(std::move(peer), std::move(content),
                                   transport::Operation::with_budget(60s));
}

}  // namespace

// Blocks the test thread until the sync ends. The operation's budget is separate from the one
// carried inside the request, so a test can let either run out first.
reception::SyncResult ReceptionTest::sync_with(reception::ReceptionEngine engine,
                                               scheduling::SyncRequest request,
                                               std::chrono::milliseconds operation_budget) {
    return rt.block_on(run_sync(std::move(engine), std::move(request),
                                transport::Operation::with_budget(operation_budget)));
}

reception::SyncResult ReceptionTest::sync(scheduling::SyncRequest request,
                                          std::chrono::milliseconds operation_budget) {
    return sync_with(engine(), std::move(request), operation_budget);
}

// The budget given here goes into the request as milliseconds, so 5s becomes 5000; the operation
// keeps the default budget of sync. The request asks for a single pass.
reception::SyncResult ReceptionTest::sync_manual(std::chrono::milliseconds budget) {
    return sync(scheduling::SyncRequest{"run", scheduling::SyncTrigger::Manual,
                                        static_cast<std::uint64_t>(budget.count()),
                                        scheduling::PassLimit::One});
}

// Sends through a new engine for Alice and returns the message id, or an empty string if the send
// failed.
std::string ReceptionTest::send_to_bob(const std::string& content) {
    const std::size_t before1 = held_for_bob(relay1);
    const std::size_t before2 = held_for_bob(relay2);
    sending::SendingEngine sender(alice.db, alice.session, transport, alice.secrets);
    const Result<sending::SendReceipt> receipt = rt.block_on(run_send(sender, bob.key(), content));
    EXPECT_TRUE(store::testing::Succeeds(receipt));
    // Waits for both relays, since a sync started earlier might find the message on one of them
    // only. The counts must rise by exactly one, say from 2 to 3 on each, so nothing else may add
    // or remove Bob's envelopes meanwhile, and both relays must be running.
    EXPECT_TRUE(eventually([&] {
        return held_for_bob(relay1) == before1 + 1 && held_for_bob(relay2) == before2 + 1;
    }));
    return receipt ? receipt->message_id : std::string();
}

std::size_t ReceptionTest::held_for_bob(const TestRelay& relay) const {
    return relay.stored(bob.key()).size();
}

// Reads a fresh snapshot and keeps the order of its messages. A peer without messages gives an
// empty list.
std::vector<std::string> ReceptionTest::bob_messages_from(const std::string& peer) {
    std::vector<std::string> texts;
    const model::Snapshot snapshot = store::testing::value_of(bob.db.snapshot(bob.session));
    const auto conversation = snapshot.messages.find(peer);
    if (conversation != snapshot.messages.end()) {
        for (const model::Message& message : conversation->second) {
            texts.push_back(message.content);
        }
    }
    return texts;
}

// Puts the counters into one line in a fixed order, starting like "passes 1, relays 2, added 1",
// so a test can compare them all at once and a mismatch shows every value.
std::string counters(const reception::SyncResult& result) {
    return "passes " + std::to_string(result.passes_completed) + ", relays " +
           std::to_string(result.distinct_relays_responded) + ", added " +
           std::to_string(result.messages_added) + ", duplicates " +
           std::to_string(result.duplicates) + ", rejected " +
           std::to_string(result.rejected_envelopes) + ", acknowledged " +
           std::to_string(result.acknowledgements_succeeded) + ", failed " +
           std::to_string(result.acknowledgements_failed) + ", deferred " +
           std::to_string(result.acknowledgements_deferred);
}

}  // namespace vesk_client_core::test_support

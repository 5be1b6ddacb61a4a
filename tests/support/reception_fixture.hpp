#pragma once

// Test support for reception: parties with a real store in a temporary
// directory, their identity in a vault kept in memory, and two test relays on
// loopback that both parties use.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/identity.hpp"
#include "core/value/model.hpp"
#include "core/reception/engine.hpp"
#include "core/reception/visibility.hpp"
#include "core/runtime/runtime.hpp"
#include "core/reception/scheduling.hpp"
#include "core/store/database.hpp"
#include "core/relay/transport.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/test_relay.hpp"

namespace vesk_client_core::test_support {

// A visible peer that the test sets.
class ShownPeer final : public reception::Visibility {
  public:
    std::optional<std::string> visible_peer() const override;
    void show(std::optional<std::string> peer);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> peer_;
};

// One user: a store set up for a generated identity, with the identity in a
// memory vault.
class Party {
  public:
    Party(const std::string& name, const std::vector<std::string>& origins);
    ~Party();
    Party(const Party&) = delete;
    Party& operator=(const Party&) = delete;

    const std::string& key() const noexcept { return key_; }
    // Stores the other party as a contact.
    void add_contact(const Party& other);

    store::testing::TempDir dir;
    std::string path;
    store::Database db;
    crypto::Identity identity;
    store::Session session;
    std::shared_ptr<vault::testing::MemoryVault> vault;
    std::shared_ptr<const reception::Secrets> secrets;

  private:
    std::string key_;
};

class ReceptionTest : public ::testing::Test {
  protected:
    ReceptionTest();

    // Bob's engine for his session, over TCP.
    reception::ReceptionEngine engine() const;
    // A run of the engine for the request under a new operation of the budget.
    reception::SyncResult sync_with(
        reception::ReceptionEngine engine, scheduling::SyncRequest request,
        std::chrono::milliseconds operation_budget = std::chrono::seconds(60));
    // The same with Bob's engine.
    reception::SyncResult sync(
        scheduling::SyncRequest request,
        std::chrono::milliseconds operation_budget = std::chrono::seconds(60));
    // A one-pass manual run with a budget of a minute.
    reception::SyncResult sync_manual(std::chrono::milliseconds budget = std::chrono::seconds(60));

    // Alice sends the text to Bob through the sending engine and waits until
    // both relays hold the envelope.
    std::string send_to_bob(const std::string& content);
    // The envelopes the relay holds for Bob.
    std::size_t held_for_bob(const TestRelay& relay) const;
    // The texts of Bob's conversation with the peer, in order.
    std::vector<std::string> bob_messages_from(const std::string& peer);

    TestRelay relay1;
    TestRelay relay2;
    Party alice;
    Party bob;
    std::shared_ptr<const transport::Transport> transport;
    std::shared_ptr<ShownPeer> shown = std::make_shared<ShownPeer>();
    // Last, so that it stops first.
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
};

// A SyncResult's counters as one comparable line.
std::string counters(const reception::SyncResult& result);

}  // namespace vesk_client_core::test_support

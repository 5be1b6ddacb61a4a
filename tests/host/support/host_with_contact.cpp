/*
 * Sets up two parties that know each other through one relay: the host under test and alice, who
 * has a store of her own. The constructor enters each as a contact in the other's store and then
 * wakes the host's reception; send_from_alice puts a message for the host on the relay.
 */
#include "tests/host/support/host_with_contact.hpp"

#include <chrono>
#include <memory>

#include "core/relay/sending.hpp"
#include "core/relay/transport.hpp"
#include "core/value/model.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::testing {

namespace store = vesk_client_core::store;
namespace model = vesk_client_core::model;

HostWithContact::HostWithContact(bool background_enabled) : alice("alice", {relay.address()}) {
    identity.emplace(store::testing::value_of(vesk_client_core::crypto::Identity::generate()));
    key = std::string(identity->identity_public_key.view());
    // The vault gets the whole identity, the store setup only the public key; with no keys in the
    // vault a reception run would end as secrets-unavailable.
    EXPECT_TRUE(host.vault->write(*identity));
    store::testing::Setup setup;
    setup.identity = key;
    setup.origins = {relay.address()};
    setup.settings.background_enabled = background_enabled;
    session = host.set_up_identity(setup);
    db.emplace(store::testing::open_store(host.db_path()));
    const model::Contact contact{"contact-alice", alice.key(),
                                 std::string(alice.identity.encryption_public_key.view()),
                                 std::nullopt, 1.0};
    EXPECT_TRUE(store::testing::Succeeds(db->put_contact(session, contact)));
    const model::Contact me{"contact-host", key,
                            std::string(identity->encryption_public_key.view()), std::nullopt, 1.0};
    EXPECT_TRUE(store::testing::Succeeds(alice.db.put_contact(alice.session, me)));
    // Comes last, so the contacts are in place before reception is woken.
    EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
}

void HostWithContact::send_from_alice(const std::string& text) {
    const std::size_t before = relay.stored(key).size();
    auto transport = std::make_shared<vesk_client_core::transport::TcpTransport>();
    vesk_client_core::sending::SendingEngine sender(alice.db, alice.session, transport,
                                                    alice.secrets);
    auto sent = host.handle().runtime().block_on(sender.send(
        key, text, vesk_client_core::transport::Operation::with_budget(std::chrono::seconds(30))));
    ASSERT_TRUE(store::testing::Succeeds(sent));
    // Waits for exactly one message more than before, so nothing else may be sent to this key
    // meanwhile.
    ASSERT_TRUE(vesk_client_core::test_support::eventually(
        [&] { return relay.stored(key).size() == before + 1; }));
}

}  // namespace client_lib::testing

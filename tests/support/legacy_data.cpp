/*
 * Builds fixed legacy data sets whose values are chosen to exercise distinctions a migration has
 * to keep.
 */
#include "tests/support/legacy_data.hpp"

#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::store::testing {

model::LegacyData sample_legacy(const std::string& me) {
    const std::string alice = key(21);
    const std::string bob = key(22);
    model::LegacyData legacy;
    legacy.contacts = {
        model::Contact{"c-alice", alice, key(31), std::string("Alice"), 1700000000000.0},
        model::Contact{"c-bob", bob, key(32), std::nullopt, 1700000000500.0},
    };
    // Bob's timestamp is a double and Alice's an integer, so both number kinds are covered.
    // Alice's entry repeats the text and time of m-1, although m-3 comes last in her list.
    legacy.conversations = {
        model::Conversation{bob, "later", json::Value(7.0), 0},
        model::Conversation{alice, "hello", json::Value(5), 2},
    };
    // m-2 and m-3 share timestamp 6, so time alone cannot order them; their place in the list
    // does.
    legacy.messages[alice] = {
        received(alice, me, "m-1", "hello", json::Value(5)),
        sent(me, alice, "m-2", "hi Alice", json::Value(6)),
        received(alice, me, "m-3", "again", json::Value(6)),
    };
    legacy.messages[bob] = {
        sent(me, bob, "m-4", "later", json::Value(7.0)),
    };
    legacy.origins = {"relay-one.example:7000", "10.0.0.2:7001"};
    legacy.relay_mode = model::RelayMode::Automatic;
    // Only the first of the two origins has a known relay entry, and it is also the last source.
    legacy.relay_state.contacts = {
        model::KnownRelay{"relay-one.example:7000", key(41), 1700000000000, 1}};
    legacy.relay_state.last_discovery = 1700000000000;
    legacy.relay_state.last_source = "relay-one.example:7000";
    return legacy;
}

model::LegacyData empty_legacy() {
    model::LegacyData legacy;
    legacy.origins = {"relay.example:7000"};
    return legacy;
}

}  // namespace vesk_client_core::store::testing

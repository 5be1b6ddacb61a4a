/*
 * Exercises RelayPool against a test database: which addresses it allows, how it groups and
 * shuffles candidates, how it records results, and how it prunes known relays. Tests set up the
 * configuration and the relay state, call the pool, then read the stored state back, since that
 * state is what passes from one pool to the next. The discovery tests add live test relays that
 * share one manual clock, so the interval between turns can be crossed without waiting. Setup
 * order matters there, because writing contacts replaces the whole relay state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/codec.hpp"
#include "core/relay/relay_pool.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/test_relay.hpp"

namespace vesk_client_core::relay_pool {
namespace {

using namespace std::chrono_literals;
using model::KnownRelay;
using model::RelayMode;
using store::testing::Fails;
using store::testing::key;
using store::testing::Succeeds;
using test_support::Fault;
using test_support::ManualClock;
using test_support::TestRelay;

// In milliseconds, the unit of seen_at and of the now passed to result().
constexpr std::uint64_t day = 86'400'000;

// Keeps the stored order, so the tests can check sorting as well as membership.
std::vector<std::string> addresses_of(const std::vector<KnownRelay>& contacts) {
    std::vector<std::string> out;
    for (const KnownRelay& entry : contacts) {
        out.push_back(entry.address);
    }
    return out;
}

class RelayPoolTest : public test_support::RelayTest {
  protected:
    // Starts from a fresh state, so last_discovery and last_source fall back to their defaults. A
    // test that needs them must set them after this call.
    void put_contacts(std::vector<KnownRelay> contacts) {
        model::RelayState state;
        state.contacts = std::move(contacts);
        put_relay_state(state);
    }
};

// The origin given twice is listed once, and the known relay c is left out in this mode. Addresses
// are compared as text: "a.relay:01" is refused although its port has the same number as that of
// "a.relay:1".
TEST_F(RelayPoolTest, InConfiguredModeOnlyTheOriginsAreAllowed) {
    configure({"b.relay:2", "a.relay:1", "b.relay:2"});
    put_contacts({{"c.relay:3", key(1), 1, 0}, {"a.relay:1", key(2), 1, 0}});
    const RelayPool relays = pool();
    EXPECT_EQ(relays.addresses().value(), (std::vector<std::string>{"a.relay:1", "b.relay:2"}));
    EXPECT_TRUE(relays.allowed("a.relay:1").value());
    EXPECT_FALSE(relays.allowed("c.relay:3").value());
    EXPECT_FALSE(relays.allowed("a.relay:01").value());
    std::vector<std::string> candidates = relays.candidates().value();
    // Candidates come in random order, so they are sorted before the comparison.
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<std::string>{"a.relay:1", "b.relay:2"}));
}

// y is both an origin and a known relay but appears once; the union comes out sorted by address.
TEST_F(RelayPoolTest, InAutomaticModeKnownRelaysAreAllowedTooOnceEach) {
    configure({"z.relay:2", "y.relay:1"}, RelayMode::Automatic);
    put_contacts({{"y.relay:1", key(1), 1, 0}, {"x.relay:9", key(2), 1, 0}});
    EXPECT_EQ(pool().addresses().value(),
              (std::vector<std::string>{"x.relay:9", "y.relay:1", "z.relay:2"}));
    EXPECT_TRUE(pool().allowed("x.relay:9").value());
}

TEST_F(RelayPoolTest, EveryPoolOperationTestsTheSessionAndNeedsItsValues) {
    // The same identity with a generation one higher is enough to make the session stale.
    const RelayPool stale(db, store::Session{session.identity, session.generation + 1}, transport);
    EXPECT_TRUE(Fails(stale.addresses(), Error::IdentityChanged));
    EXPECT_TRUE(Fails(stale.candidates(), Error::IdentityChanged));
    EXPECT_TRUE(Fails(stale.result("a:1", true, 1), Error::IdentityChanged));
    for (const char* missing : {"origins", "relayMode", "relayState"}) {
        SCOPED_TRACE(missing);
        store::testing::RawDb raw(path);
        const std::optional<std::string> kept = raw.meta(missing);
        raw.erase_meta(missing);
        EXPECT_TRUE(Fails(pool().candidates(), Error::StorageFailed));
        // Put back before the next round, so that each round lacks exactly one value and the
        // failure can be traced to it.
        raw.set_meta(missing, *kept);
    }
}

// Addresses that share a pinned key count as one relay, so four addresses give three candidates:
// one of a and b, then c and d.
TEST_F(RelayPoolTest, CandidatesAreOnePerKeyChosenAndOrderedUniformly) {
    // a and b are one relay; c was never contacted and stands for itself.
    configure({"a.relay:1", "b.relay:2", "c.relay:3", "d.relay:4"});
    put_contacts(
        {{"a.relay:1", key(1), 1, 0}, {"b.relay:2", key(1), 1, 0}, {"d.relay:4", key(2), 1, 0}});
    std::map<std::string, int> chosen;
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 600; ++i) {
        const std::vector<std::string> candidates = pool().candidates().value();
        ASSERT_EQ(candidates.size(), 3u);
        EXPECT_EQ(std::count(candidates.begin(), candidates.end(), "c.relay:3"), 1);
        EXPECT_EQ(std::count(candidates.begin(), candidates.end(), "d.relay:4"), 1);
        std::vector<std::string> order;
        for (const std::string& address : candidates) {
            if (address == "a.relay:1" || address == "b.relay:2") {
                ++chosen[address];
                // Both members are written as one name, so orders counts the positions of the
                // three groups and not which member was drawn. That leaves 3! = 6 possible orders.
                order.push_back("a|b");
            } else {
                order.push_back(address);
            }
        }
        orders.insert(order);
    }
    // Either member of the group, and every order of the three, turns up; the
    // chance that a fair draw misses one in 600 is below 10^-40.
    EXPECT_EQ(chosen.size(), 2u);
    EXPECT_EQ(orders.size(), 6u);
}

// A failure raises the counter and leaves seen_at alone: 2 becomes 3 while seen_at stays 50. A
// success sets the counter to 0 and seen_at to the time given.
TEST_F(RelayPoolTest, ResultRecordsTheOutcomeInTheEntryOfTheAddress) {
    configure({"a.relay:1"});
    put_contacts({{"a.relay:1", key(1), 50, 2}, {"b.relay:2", key(2), 40, 0}});
    const RelayPool relays = pool();

    ASSERT_TRUE(Succeeds(relays.result("a.relay:1", false, 60)));
    EXPECT_EQ(entry("a.relay:1").failures, 3u);
    EXPECT_EQ(entry("a.relay:1").seen_at, 50u);
    ASSERT_TRUE(Succeeds(relays.result("a.relay:1", true, 70)));
    EXPECT_EQ(entry("a.relay:1").failures, 0u);
    EXPECT_EQ(entry("a.relay:1").seen_at, 70u);

    // The newest first, after every result.
    ASSERT_TRUE(Succeeds(relays.result("b.relay:2", true, 80)));
    EXPECT_EQ(addresses_of(relay_state().contacts),
              (std::vector<std::string>{"b.relay:2", "a.relay:1"}));

    // At the top of its 32-bit range the counter stays put; wrapping to 0 would make the worst
    // relay look like a faultless one.
    put_contacts({{"a.relay:1", key(1), 50, std::numeric_limits<std::uint32_t>::max()}});
    ASSERT_TRUE(Succeeds(relays.result("a.relay:1", false, 60)));
    EXPECT_EQ(entry("a.relay:1").failures, std::numeric_limits<std::uint32_t>::max());
}

// The entries are seen at 10, 30, 10 and 20 and come out as 30, 20, 10, 10. The revision rises by
// one although no entry was added.
TEST_F(RelayPoolTest, AResultForAnUnknownAddressAddsNothingButStillSortsAndCounts) {
    put_contacts({{"a.relay:1", key(1), 10, 0},
                  {"b.relay:2", key(2), 30, 0},
                  {"c.relay:3", key(3), 10, 0},
                  {"d.relay:4", key(4), 20, 0}});
    const std::uint64_t before = revision();
    ASSERT_TRUE(Succeeds(pool().result("e.relay:5", true, 100)));
    EXPECT_EQ(revision(), before + 1);
    // Stable: a and c keep their order.
    EXPECT_EQ(addresses_of(relay_state().contacts),
              (std::vector<std::string>{"b.relay:2", "d.relay:4", "a.relay:1", "c.relay:3"}));
}

// An entry goes when it is not an origin, has at least 5 failures and was last seen more than 7
// days ago. All three must hold, so each surviving case breaks at least one of them.
TEST_F(RelayPoolTest, PruningDropsStaleFailingEntriesButNeverOrigins) {
    const std::uint64_t now = 100 * day;
    struct Case {
        const char* name;
        KnownRelay entry;
        bool origin;
        bool stays;
    };
    const Case cases[] = {
        {"5 failures, exactly 7 days", {"r.relay:1", key(1), now - 7 * day, 5}, false, true},
        {"5 failures, 7 days and 1 ms", {"r.relay:1", key(1), now - 7 * day - 1, 5}, false, false},
        {"4 failures, any age", {"r.relay:1", key(1), 0, 4}, false, true},
        {"many failures, seen later than now", {"r.relay:1", key(1), now + day, 90}, false, true},
        {"an origin, old and failing", {"r.relay:1", key(1), 0, 50}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.origin ? std::vector<std::string>{"r.relay:1"} : std::vector<std::string>{});
        put_contacts({c.entry});
        // The result names an address without an entry, so the entry under test keeps its values
        // and pruning alone decides its fate.
        ASSERT_TRUE(Succeeds(pool().result("other.relay:1", true, now)));
        EXPECT_EQ(has_entry("r.relay:1"), c.stays);
    }
}

// Of the 105 known relays the 100 newest stay, known-0 to known-99, and known-100 to known-104 go.
// With the two origins that makes 102.
TEST_F(RelayPoolTest, AtMostAHundredKnownRelaysBesideTheOriginsStay) {
    const std::uint64_t now = 10 * day;
    configure({"origin-a.relay:1", "origin-b.relay:1"});
    std::vector<KnownRelay> contacts;
    // Two origins seen long ago: they sort last and are not counted.
    contacts.push_back({"origin-a.relay:1", key(1000), 1, 0});
    contacts.push_back({"origin-b.relay:1", key(1001), 2, 0});
    for (int i = 0; i < 105; ++i) {
        // Each is seen 1 ms before the one preceding it, so the index is also the rank after
        // sorting.
        contacts.push_back({"known-" + std::to_string(i) + ".relay:1", key(i),
                            now - static_cast<std::uint64_t>(i), 0});
    }
    put_contacts(contacts);
    ASSERT_TRUE(Succeeds(pool().result("nobody.relay:1", false, now)));
    const std::vector<std::string> kept = addresses_of(relay_state().contacts);
    ASSERT_EQ(kept.size(), 102u);
    EXPECT_EQ(kept[0], "known-0.relay:1");
    EXPECT_EQ(kept[99], "known-99.relay:1");
    EXPECT_EQ(kept[100], "origin-b.relay:1");
    EXPECT_EQ(kept[101], "origin-a.relay:1");

    // A hundred is the limit itself.
    contacts.resize(102);
    put_contacts(contacts);
    ASSERT_TRUE(Succeeds(pool().result("nobody.relay:1", false, now)));
    EXPECT_EQ(relay_state().contacts.size(), 102u);
}

// Discovery, against test relays that share the test's clock.
class DiscoveryTest : public RelayPoolTest {
  protected:
    // The relay gets the clock that the operations use, so moving that clock moves both sides
    // together.
    DiscoveryTest() { source.set_clock(clock); }

    // Builds a new operation and a new pool for each call, so what one discovery leaves for the
    // next is in the database.
    Result<void> discover() {
        const transport::Operation op = operation(60s, clock);
        return run(pool().discover(op));
    }

    static json::Value announce(const std::string& public_key, const std::string& address) {
        return json::Object{{"publicKey", json::Value(public_key)},
                            {"address", json::Value(address)}};
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000);
    TestRelay source;
};

// The first call has a source but the wrong mode, the second the right mode but no addresses.
// Neither connects or takes the turn, so last_discovery stays unset.
TEST_F(DiscoveryTest, NothingHappensInConfiguredModeOrWithoutCandidates) {
    configure({source.address()});
    EXPECT_TRUE(Succeeds(discover()));
    configure({}, RelayMode::Automatic);
    EXPECT_TRUE(Succeeds(discover()));
    EXPECT_EQ(source.connections(), 0u);
    EXPECT_EQ(relay_state().last_discovery, std::nullopt);
}

// The interval is closed at its lower end: 599,999 ms after the last turn nothing is asked, at
// 600,000 ms the source is asked again.
TEST_F(DiscoveryTest, IsDueEveryTenMinutes) {
    configure({source.address()}, RelayMode::Automatic);
    const std::uint64_t start = clock->now_ms();
    ASSERT_TRUE(Succeeds(discover()));
    EXPECT_EQ(source.count("discoverRelays"), 1u);
    EXPECT_EQ(relay_state().last_discovery, start);
    EXPECT_EQ(relay_state().last_source, source.public_key());
    EXPECT_EQ(entry(source.address()).failures, 0u);

    clock->set(start + 599'999);
    const std::uint64_t before = revision();
    ASSERT_TRUE(Succeeds(discover()));
    EXPECT_EQ(source.count("discoverRelays"), 1u);
    EXPECT_EQ(relay_state().last_discovery, start);
    EXPECT_EQ(revision(), before + 1);  // the due test is a write of its own

    clock->set(start + 600'000);
    ASSERT_TRUE(Succeeds(discover()));
    EXPECT_EQ(source.count("discoverRelays"), 2u);
    EXPECT_EQ(relay_state().last_discovery, start + 600'000);

    // A clock set back counts as no time passed.
    clock->set(start);
    ASSERT_TRUE(Succeeds(discover()));
    // The last turn now lies 600,000 ms ahead of the clock. An unsigned difference would wrap and
    // make discovery due, which the unchanged count rules out.
    EXPECT_EQ(source.count("discoverRelays"), 2u);
}

// Unusable announcements are passed over one by one and do not fail the discovery: of the six
// entries only the first is pinned, and the call still succeeds.
TEST_F(DiscoveryTest, PinsTheAnnouncedRelaysThatProveTheirKey) {
    configure({source.address()}, RelayMode::Automatic);
    TestRelay good;
    TestRelay impostor;
    for (TestRelay* relay : {&good, &impostor}) {
        relay->set_clock(clock);
    }
    const std::string short_key = crypto::encode(std::vector<std::uint8_t>(31, 7));
    source.set_discovered(json::Array{
        announce(good.public_key(), good.address()),
        // It proves another key than the one announced for it.
        announce(key(5), impostor.address()),
        announce(short_key, "127.0.0.1:1"),
        announce(key(6), "no-port.relay"),
        json::Object{{"publicKey", json::Value(key(7))}},
        json::Value("not an object"),
    });
    ASSERT_TRUE(Succeeds(discover()));

    EXPECT_EQ(entry(good.address()).public_key, good.public_key());
    EXPECT_EQ(entry(good.address()).seen_at, clock->now_ms());
    // The impostor was contacted, so it is missing from the contacts because of the key it proved
    // and not because it was skipped.
    EXPECT_EQ(impostor.count("clientIdentityRequest"), 1u);
    EXPECT_FALSE(has_entry(impostor.address()));
    EXPECT_EQ(relay_state().contacts.size(), 2u);  // the source and the good one
    EXPECT_EQ(relay_state().last_source, source.public_key());
}

// Both addresses lead to the same listening relay, so duplicates have to be found by key;
// comparing addresses would contact it twice.
TEST_F(DiscoveryTest, AKeyAnnouncedTwiceIsContactedOnce) {
    configure({source.address()}, RelayMode::Automatic);
    TestRelay twice;
    twice.set_clock(clock);
    const std::string other_spelling = "localhost:" + std::to_string(twice.port());
    source.set_discovered(json::Array{announce(twice.public_key(), twice.address()),
                                      announce(twice.public_key(), other_spelling)});
    ASSERT_TRUE(Succeeds(discover()));
    EXPECT_EQ(twice.count("clientIdentityRequest"), 1u);
    // For two bools this means that exactly one is true. Which spelling is kept is left open.
    EXPECT_NE(has_entry(twice.address()), has_entry(other_spelling));
}

// A list over the limit is refused as a whole, not cut down to its first twenty entries.
TEST_F(DiscoveryTest, TwentyAnnouncedRelaysAreAllMetAndTwentyOneAreRefused) {
    configure({source.address()}, RelayMode::Automatic);
    std::vector<std::unique_ptr<TestRelay>> relays;
    json::Array announced;
    for (int i = 0; i < 21; ++i) {
        relays.push_back(std::make_unique<TestRelay>());
        relays.back()->set_clock(clock);
        announced.push_back(announce(relays.back()->public_key(), relays.back()->address()));
    }
    const json::Array twenty(announced.begin(), announced.begin() + 20);

    source.set_discovered(announced);
    const std::uint64_t start = clock->now_ms();
    EXPECT_TRUE(Fails(discover(), Error::UnexpectedRelayResponse));
    // The turn is taken, the source not blamed, nothing met.
    EXPECT_EQ(relay_state().last_discovery, start);
    EXPECT_EQ(relay_state().last_source, std::nullopt);
    EXPECT_EQ(entry(source.address()).failures, 0u);
    // No contacts were put in beforehand, so the single entry is the source itself, pinned when it
    // was asked.
    EXPECT_EQ(relay_state().contacts.size(), 1u);

    // The refused attempt used up its turn, so without this step the next discovery would not be
    // due and would succeed without asking.
    clock->advance(discovery_interval_ms);
    // Wrapping a list of acceptable length in an object is refused too: the response must be the
    // array itself.
    source.set_discovered(json::Object{{"relays", twenty}});
    EXPECT_TRUE(Fails(discover(), Error::UnexpectedRelayResponse));

    clock->advance(discovery_interval_ms);
    source.set_discovered(twenty);
    ASSERT_TRUE(Succeeds(discover()));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(entry(relays[i]->address()).public_key, relays[i]->public_key()) << i;
    }
    EXPECT_EQ(relays[20]->connections(), 0u);
}

// A refused request adds a failure to the source, whereas an oversized list leaves its counter at
// 0. The turn is taken in both cases, and last_source stays unset.
TEST_F(DiscoveryTest, AFailedRequestCountsAgainstTheSource) {
    configure({source.address()}, RelayMode::Automatic);
    source.set_fault("discoverRelays", Fault::refuse());
    EXPECT_TRUE(Fails(discover(), Error::UnexpectedRelayResponse));
    EXPECT_EQ(entry(source.address()).failures, 1u);
    EXPECT_EQ(relay_state().last_discovery, clock->now_ms());
    EXPECT_EQ(relay_state().last_source, std::nullopt);
}

TEST_F(DiscoveryTest, TheSourceIsARelayOtherThanTheLastOne) {
    TestRelay second;
    TestRelay unpinned;
    for (TestRelay* relay : {&second, &unpinned}) {
        relay->set_clock(clock);
    }
    put_contacts({{source.address(), source.public_key(), 1, 0},
                  {second.address(), second.public_key(), 1, 0}});
    // Clears last_discovery so that the next discovery is due without moving the clock. It edits
    // the state as read, so the contacts stay.
    auto last_was = [&](const std::string& source_key) {
        model::RelayState state = relay_state();
        state.last_discovery = std::nullopt;
        state.last_source = source_key;
        put_relay_state(state);
    };

    configure({source.address(), second.address()}, RelayMode::Automatic);
    // Repeated because one round proves little: a pick that ignored last_source would choose the
    // second relay five times running with a chance of 1 in 32.
    for (int i = 0; i < 5; ++i) {
        last_was(source.public_key());
        ASSERT_TRUE(Succeeds(discover()));
    }
    EXPECT_EQ(source.count("discoverRelays"), 0u);
    EXPECT_EQ(second.count("discoverRelays"), 5u);

    // An address that was never pinned differs from any last source.
    configure({source.address(), unpinned.address()}, RelayMode::Automatic);
    // Also removes the second relay, which would otherwise remain a candidate in automatic mode as
    // a known relay. It comes before last_was(), whose values it would erase.
    put_contacts({{source.address(), source.public_key(), 1, 0}});
    last_was(source.public_key());
    ASSERT_TRUE(Succeeds(discover()));
    EXPECT_EQ(unpinned.count("discoverRelays"), 1u);

    // The only candidate serves even when it was the last source.
    configure({source.address()}, RelayMode::Automatic);
    // Discovery has just pinned the other relay, so the contacts are reset to leave the source as
    // the only candidate.
    put_contacts({{source.address(), source.public_key(), 1, 0}});
    last_was(source.public_key());
    ASSERT_TRUE(Succeeds(discover()));
    EXPECT_EQ(source.count("discoverRelays"), 1u);
}

}  // namespace
}  // namespace vesk_client_core::relay_pool

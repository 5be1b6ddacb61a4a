/*
 * Gives relay-client tests a real store set up for a freshly generated identity, with helpers that
 * read and change its relay state. Reads and configure go through the store's session, while
 * put_relay_state writes the row over a separate SQLite connection. Construction follows member
 * order, because the session needs both the opened store's path and the identity.
 */
#include "tests/support/relay_fixture.hpp"

#include <thread>

#include "core/store/keeper.hpp"

namespace vesk_client_core::test_support {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto limit = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

namespace {

crypto::Identity generated() {
    Result<crypto::Identity> identity = crypto::Identity::generate();
    if (!identity) {
        std::abort();
    }
    return std::move(identity).value();
}

store::testing::Setup setup_for(const crypto::Identity& identity) {
    store::testing::Setup setup;
    setup.identity = std::string(identity.identity_public_key.view());
    setup.origins = {};
    return setup;
}

}  // namespace

// set_up only inserts rows and creates no tables, so the store has to be opened on the path before
// it.
RelayTest::RelayTest()
    : path(dir.file("vesk-client.db")),
      db(store::testing::open_store(path)),
      me(generated()),
      session(store::testing::set_up(path, setup_for(me))),
      transport(std::make_shared<transport::TcpTransport>()) {}

// The body runs before the members are destroyed, so dir, db and rt still exist here.
RelayTest::~RelayTest() {
    store::release_keeper(path);
}

// A failed assertion returns from this call only; the calling test goes on with the failure
// recorded.
void RelayTest::configure(const std::vector<std::string>& origins, model::RelayMode mode) {
    ASSERT_TRUE(store::testing::Succeeds(db.configure_relays(session, origins, mode)));
}

model::RelayState RelayTest::relay_state() {
    return store::testing::value_of(db.read_value<model::RelayState>(session, "relayState"));
}

void RelayTest::put_relay_state(const model::RelayState& state) {
    store::testing::RawDb raw(path);
    raw.set_meta("relayState", json::to_text(state).value());
}

std::uint64_t RelayTest::revision() {
    return store::testing::value_of(db.revision(session));
}

model::KnownRelay RelayTest::entry(const std::string& address) {
    for (const model::KnownRelay& known : relay_state().contacts) {
        if (known.address == address) {
            return known;
        }
    }
    // ADD_FAILURE does not stop the test, so the caller goes on with a default entry.
    ADD_FAILURE() << "no entry for " << address;
    return {};
}

bool RelayTest::has_entry(const std::string& address) {
    for (const model::KnownRelay& known : relay_state().contacts) {
        if (known.address == address) {
            return true;
        }
    }
    return false;
}

transport::Operation RelayTest::operation(std::chrono::milliseconds budget,
                                          std::shared_ptr<const transport::Clock> clock) {
    transport::Operation made = transport::Operation::with_budget(budget);
    // Without a clock the operation keeps the one that with_budget gave it.
    if (clock) {
        made.clock = std::move(clock);
    }
    return made;
}

}  // namespace vesk_client_core::test_support

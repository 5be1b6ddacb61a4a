#pragma once

// Test support for the relay client: a clock that tests set, and a fixture
// with a real store in a temporary directory set up for a generated identity,
// the runtime and a TCP transport.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/relay/authenticated.hpp"
#include "core/crypto/identity.hpp"
#include "core/value/model.hpp"
#include "core/relay/relay_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/database.hpp"
#include "core/relay/transport.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::test_support {

// Wall-clock milliseconds that only the test moves.
class ManualClock final : public transport::Clock {
  public:
    explicit ManualClock(std::uint64_t now) : now_(now) {}
    std::uint64_t now_ms() const override { return now_.load(); }
    void set(std::uint64_t now) { now_.store(now); }
    void advance(std::uint64_t by) { now_.fetch_add(by); }

  private:
    std::atomic<std::uint64_t> now_;
};

// Waits until the condition holds; false when it did not within the timeout.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

class RelayTest : public ::testing::Test {
  public:
    RelayTest();
    ~RelayTest() override;

    // Replaces the origins and the relay mode through the store.
    void configure(const std::vector<std::string>& origins,
                   model::RelayMode mode = model::RelayMode::Configured);
    model::RelayState relay_state();
    // Writes the relay state straight into the file.
    void put_relay_state(const model::RelayState& state);
    std::uint64_t revision();
    // The entry of the address, or a failure.
    model::KnownRelay entry(const std::string& address);
    bool has_entry(const std::string& address);

    authenticated::AuthenticatedClient client() const { return {db, session, transport}; }
    relay_pool::RelayPool pool() const { return {db, session, transport}; }

    // An operation of the budget under the clock (the system clock by default).
    static transport::Operation operation(
        std::chrono::milliseconds budget = std::chrono::seconds(60),
        std::shared_ptr<const transport::Clock> clock = nullptr);

    template <class T>
    T run(runtime::awaitable<T> task) {
        return rt.block_on(std::move(task));
    }

    store::testing::TempDir dir;
    std::string path;
    store::Database db;
    crypto::Identity me;
    store::Session session;
    std::shared_ptr<const transport::Transport> transport;
    // Last, so that it stops first: no task outlives the store or the relays'
    // owners.
    runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
};

}  // namespace vesk_client_core::test_support

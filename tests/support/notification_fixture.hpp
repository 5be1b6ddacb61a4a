#pragma once

// Test support for the notification pipeline: a settable visibility source, a
// clock that is told the time, and a fixture with a set-up store, a runtime
// and the fake platform layer reset.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/reception/visibility.hpp"
#include "core/runtime/runtime.hpp"
#include "core/relay/transport.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::testing {

// The conversation on screen as the test sets it; counts the questions.
class TestVisibility final : public reception::Visibility {
  public:
    std::optional<std::string> visible_peer() const override;
    void show(std::optional<std::string> peer);
    int questions() const { return questions_.load(); }

  private:
    mutable std::mutex lock_;
    std::optional<std::string> peer_;
    mutable std::atomic<int> questions_{0};
};

// Answers the time it is set to, then moves on by a step at every reading.
class SteppingClock final : public transport::Clock {
  public:
    SteppingClock(std::uint64_t start, std::uint64_t step) : next_(start), step_(step) {}
    std::uint64_t now_ms() const override { return next_.fetch_add(step_); }

  private:
    mutable std::atomic<std::uint64_t> next_;
    std::uint64_t step_;
};

class NotificationTest : public store::testing::StoreTest {
  protected:
    NotificationTest();
    ~NotificationTest() override;

    // Receives a message from the peer and answers the id of its notification
    // row (pending unless notifications are off or the peer is on screen).
    std::string receive_from(const std::string& peer, const std::string& text);
    // Pending rows from the peer, written straight into the file.
    std::vector<std::string> insert_rows(const std::string& peer, int count,
                                         const std::string& state);

    std::string state(const std::string& id);
    std::optional<store::notification_receipts::NotificationReceipt> receipt(const std::string& id);

    template <class T>
    T run(runtime::awaitable<T> task) {
        return runtime.block_on(std::move(task));
    }

    FakePlatform& platform;
    std::shared_ptr<TestVisibility> visibility;
    runtime::Runtime runtime;

  private:
    int received_ = 0;
};

}  // namespace vesk_client_core::testing

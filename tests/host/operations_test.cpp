/*
 * Checks how operations are registered with the bridge under a request id, and how they end. A
 * TrackedOperation enters its operation in the bridge's locked table; its destruction cancels the
 * token and removes the entry. Shutdown cancels the tokens but leaves the entries to their owners,
 * and a poisoned table refuses new ones. The fixture provides a host with an identity, its bridge
 * and one operation.
 */
#include "host/native/operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/native/runner.hpp"
#include "tests/host/support/host_app.hpp"

namespace client_lib::native {
namespace {

using testing::HostApp;
using vesk_client_core::transport::Operation;

class TrackedOperations : public ::testing::Test {
  protected:
    TrackedOperations() {
        host.set_up_identity();
        // The bridge is fetched after this command has run. EXPECT is used because ASSERT returns
        // from the function, which a constructor does not allow.
        EXPECT_EQ(host.call("native_reception_wake", R"({"expectedGeneration":1})"), "null");
        bridge = existing_bridge(host.handle());
    }

    // "registered" (and disposed of at once), or the failure text.
    std::string try_register(const std::string& id) {
        // A new operation for each call, as disposal cancels it and the fixture's own must stay
        // untouched.
        const Operation fresh = Operation::with_budget(std::chrono::minutes(1));
        auto tracked = TrackedOperation::register_operation(bridge, id, fresh);
        return tracked ? "registered" : tracked.error().text;
    }

    std::size_t entries() { return bridge->operations.lock()->size(); }

    // Declared before the bridge, so it is destroyed after it.
    HostApp host;
    SharedBridge bridge;
    Operation operation = Operation::with_budget(std::chrono::minutes(1));
};

TEST_F(TrackedOperations, RequestIdsAreOneTo128BytesNotCharacters) {
    // One character, two bytes in UTF-8: 64 of them are 128 bytes and pass, 65 are 130 bytes and
    // fail.
    const std::string e_acute = "\xc3\xa9";
    std::string sixty_four, sixty_five;
    for (int i = 0; i < 64; ++i) {
        sixty_four += e_acute;
    }
    sixty_five = sixty_four + e_acute;
    struct Case {
        std::string id;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"a", "registered"},
        {std::string(128, 'x'), "registered"},
        {std::string(129, 'x'), "invalid-request-id"},
        {"", "invalid-request-id"},
        {sixty_four, "registered"},
        {sixty_five, "invalid-request-id"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(try_register(c.id), c.expected) << c.id.size() << " bytes";
    }
    // Each registration above was disposed of at once.
    EXPECT_EQ(entries(), 0u);
}

TEST_F(TrackedOperations, AnActiveIdIsRefusedUntilDisposed) {
    // The optional lets the test end the registration at a chosen point with reset().
    std::optional<TrackedOperation> first;
    {
        auto tracked = TrackedOperation::register_operation(bridge, "sync", operation);
        ASSERT_TRUE(tracked);
        // The moved-from object dies at the end of this block and must not remove the entry; the
        // count of 1 below shows that it does not.
        first.emplace(std::move(tracked).value());
    }
    const Operation other = Operation::with_budget(std::chrono::minutes(1));
    auto again = TrackedOperation::register_operation(bridge, "sync", other);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "request-already-active");
    // Compared by bytes: a differently cased id is another request.
    EXPECT_EQ(try_register("Sync"), "registered");
    // A refused registration leaves the running operation and its entry alone, and the refused
    // operation is not cancelled either.
    EXPECT_FALSE(operation.token.is_cancelled());
    EXPECT_EQ(entries(), 1u);

    // Disposal after a normal finish cancels all the same and removes the entry.
    first.reset();
    EXPECT_TRUE(operation.token.is_cancelled());
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(other.token.is_cancelled());
    // Cancelling an id that is no longer registered is not an error.
    EXPECT_EQ(host.call("native_cancel", R"({"requestId":"sync"})"), "null");
    EXPECT_EQ(try_register("sync"), "registered");
}

TEST_F(TrackedOperations, ShutdownCancelsAndDisposalStillRemoves) {
    const Operation a = Operation::with_budget(std::chrono::minutes(1));
    const Operation b = Operation::with_budget(std::chrono::minutes(1));
    auto first = TrackedOperation::register_operation(bridge, "a", a);
    auto second = TrackedOperation::register_operation(bridge, "b", b);
    ASSERT_TRUE(first && second);
    // Shutdown may run more than once; the repeats must do no harm.
    for (int run = 0; run < 3; ++run) {
        host.on_main([&] { shutdown(host.handle()); });
    }
    EXPECT_TRUE(a.token.is_cancelled());
    EXPECT_TRUE(b.token.is_cancelled());
    EXPECT_EQ(entries(), 2u);
    { auto gone = std::move(first).value(); }
    // Disposal after a shutdown removes its own entry and leaves the other.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(TrackedOperations, APoisonedRegistryRegistersNothing) {
    EXPECT_THROW(
        {
            auto held = bridge->operations.lock();
            throw std::runtime_error("a holder failed");
        },
        std::runtime_error);
    // The failure is reported as a text of its own and not as a bad or active id.
    EXPECT_EQ(try_register("x"), "operations-unavailable");
    // Shutdown cancels nothing on it and does not fail.
    host.on_main([&] { shutdown(host.handle()); });
}

}  // namespace
}  // namespace client_lib::native

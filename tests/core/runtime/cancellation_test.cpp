/*
 * Checks a tree of cancellation tokens: cancelling one reaches everything below it and runs the
 * callbacks registered there, but leaves parents and siblings alone. A callback stays registered
 * as long as its registration object lives, and resetting that object withdraws it. The later
 * tests cover what happens when callbacks, withdrawals and cancellations overlap, within one
 * thread and across several.
 */
#include "core/runtime/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

namespace vesk_client_core::runtime {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CancellingReachesEveryDescendantAndNoAncestor) {
    const CancellationToken root;
    const CancellationToken left = root.child();
    const CancellationToken right = root.child();
    const CancellationToken leaf = left.child();
    const CancellationToken copy = left;  // a copy is the same token

    left.cancel();
    EXPECT_TRUE(left.is_cancelled());
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_TRUE(leaf.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());
    EXPECT_FALSE(right.is_cancelled());

    root.cancel();
    EXPECT_TRUE(right.is_cancelled());
    // Tokens made after the cancellation start out cancelled, at any depth.
    EXPECT_TRUE(root.child().child().is_cancelled());
    EXPECT_TRUE(copy == left);
    // Equality is about identity, not state: both tokens are cancelled here and still differ.
    EXPECT_FALSE(left == right);
}

TEST(CancellationToken, TellsWhetherItsParentsCancellationCameFirst) {
    const CancellationToken root;
    const CancellationToken own = root.child();
    const CancellationToken inherited = root.child();
    const CancellationToken grandchild = inherited.child();
    own.cancel();
    EXPECT_FALSE(inherited.cancelled_with_parent());
    root.cancel();
    EXPECT_FALSE(root.cancelled_with_parent());
    // This token was cancelled before its parent, and the parent's later cancellation does not
    // rewrite that. The root has no parent, so its own answer is false as well.
    EXPECT_FALSE(own.cancelled_with_parent());
    EXPECT_TRUE(inherited.cancelled_with_parent());
    EXPECT_TRUE(grandchild.cancelled_with_parent());
    // A child of a cancelled token is cancelled with it at once.
    EXPECT_TRUE(root.child().cancelled_with_parent());
}

TEST(CancellationToken, CallbacksRunOnceInOrderAndAtOnceWhenLate) {
    const CancellationToken token;
    std::vector<int> calls;
    auto first = token.on_cancel([&] { calls.push_back(1); });
    auto withdrawn = token.on_cancel([&] { calls.push_back(2); });
    auto third = token.on_cancel([&] { calls.push_back(3); });
    // Withdrawn before the cancellation, so 2 is missing from the calls while the order of the
    // others holds.
    withdrawn.reset();

    token.cancel();
    token.cancel();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));

    const std::thread::id here = std::this_thread::get_id();
    std::thread::id ran_on;
    // The token is already cancelled, so the callback runs inside on_cancel, on the calling thread
    // and before the registration is returned.
    auto late = token.on_cancel([&] {
        calls.push_back(4);
        ran_on = std::this_thread::get_id();
    });
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(ran_on, here);
}

TEST(CancellationToken, ACallbackMayUseItsTokenFreely) {
    const CancellationToken token;
    bool nested_ran = false;
    bool child_cancelled = false;
    bool seen_cancelled = false;
    // Kept in an optional outside the callback so that the callback can destroy its own
    // registration.
    std::optional<CancellationToken::Registration> self;
    CancellationToken::Registration nested;
    // The calls in here go back into the token whose cancellation is running. They would deadlock
    // if callbacks ran under a plain lock that these calls also need.
    self.emplace(token.on_cancel([&] {
        seen_cancelled = token.is_cancelled();
        token.cancel();
        nested = token.on_cancel([&] { nested_ran = true; });
        child_cancelled = token.child().is_cancelled();
        self.reset();  // withdrawing itself while it runs does not wait
    }));
    token.cancel();
    EXPECT_TRUE(seen_cancelled);
    EXPECT_TRUE(nested_ran);
    EXPECT_TRUE(child_cancelled);
    EXPECT_FALSE(self.has_value());
}

TEST(CancellationToken, WithdrawingWaitsForTheCallbackRunningOnAnotherThread) {
    const CancellationToken token;
    std::latch started(1);
    std::atomic<bool> finished{false};
    auto registration = token.on_cancel([&] {
        started.count_down();
        // The pause keeps the callback running while the main thread withdraws it.
        std::this_thread::sleep_for(50ms);
        finished.store(true);
    });
    std::thread canceller([&] { token.cancel(); });
    started.wait();
    // This has to block until the callback has returned. Only then may the owner destroy what the
    // callback refers to, such as the flag read next.
    registration.reset();
    EXPECT_TRUE(finished.load());
    canceller.join();
}

TEST(CancellationToken, ConcurrentCancellersRunEachCallbackOnce) {
    // The interleaving differs from run to run, so the race is repeated.
    for (int round = 0; round < 20; ++round) {
        const CancellationToken root;
        std::atomic<int> calls{0};
        std::vector<CancellationToken> children;
        std::vector<CancellationToken::Registration> registrations;
        for (int i = 0; i < 16; ++i) {
            // Even entries hang off the root and odd ones off the entry before them, which makes
            // eight chains of two. The first index is even, so back() is never called on an empty
            // list.
            children.push_back(i % 2 == 0 ? root.child() : children.back().child());
            registrations.push_back(children.back().on_cancel([&] { ++calls; }));
        }
        std::vector<std::thread> cancellers;
        for (int i = 0; i < 4; ++i) {
            cancellers.emplace_back([&, i] {
                if (i == 0) {
                    root.cancel();
                } else {
                    // Threads 1 to 3 cancel entries 3, 6 and 9 while thread 0 cancels the root
                    // above them. Entry 6 also has a child, 7, so some callbacks can be reached
                    // from more than one side.
                    children[static_cast<std::size_t>(i * 3)].cancel();
                }
            });
        }
        for (std::thread& t : cancellers) {
            t.join();
        }
        // Exact only after the joins, since a callback may still be running on another canceller's
        // thread until then.
        EXPECT_EQ(calls.load(), 16);
        for (const CancellationToken& child : children) {
            EXPECT_TRUE(child.is_cancelled());
        }
    }
}

}  // namespace
}  // namespace vesk_client_core::runtime

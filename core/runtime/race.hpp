#pragma once

// Waiting for the first of several awaitables, with a fixed priority.

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/value/result.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/runtime.hpp"

namespace vesk_client_core::runtime {

namespace detail {

struct RaceOutcome {
    enum class Kind { Cancelled, Branch, Deadline };
    Kind kind = Kind::Cancelled;
    std::size_t branch = 0;
};

// Starts every branch on the caller's executor, each able to be cancelled on
// its own, and waits. At every wake-up the outcome is decided in this order:
// the token (when given) or the caller cancelled, then the first branch in
// order that has finished, then the deadline passed. Once decided, the other
// branches are cancelled, and the race returns when every branch has ended,
// so a branch may refer to the caller's data. An exception that leaves the
// winning branch is thrown here.
awaitable<RaceOutcome> race(std::vector<awaitable<void>> branches,
                            std::optional<CancellationToken> token,
                            std::chrono::steady_clock::time_point deadline);

}  // namespace detail

// The result of whichever of a and b finishes first; a when both have
// finished at one wake-up. The other one is cancelled and awaited. Cancelled
// when the calling task is cancelled meanwhile.
template <class A, class B>
awaitable<Result<std::variant<A, B>>> select(awaitable<A> a, awaitable<B> b) {
    std::optional<A> first;
    std::optional<B> second;
    std::vector<awaitable<void>> branches;
    branches.push_back(detail::store_into(std::move(a), &first));
    branches.push_back(detail::store_into(std::move(b), &second));
    const detail::RaceOutcome outcome = co_await detail::race(
        std::move(branches), std::nullopt, std::chrono::steady_clock::time_point::max());
    if (outcome.kind != detail::RaceOutcome::Kind::Branch) {
        co_return Error::Cancelled;
    }
    if (outcome.branch == 0) {
        co_return std::variant<A, B>(std::in_place_index<0>, std::move(*first));
    }
    co_return std::variant<A, B>(std::in_place_index<1>, std::move(*second));
}

}  // namespace vesk_client_core::runtime

#pragma once

// Waiting for the first of several awaitables, with a fixed priority.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/runtime.hpp"

namespace vesk_client_core::runtime {

// How a race was decided: the token or the caller cancelled, a branch (its
// index) finished, or the deadline passed.
struct RaceOutcome {
    enum class Kind { Cancelled, Branch, Deadline };
    Kind kind = Kind::Cancelled;
    std::size_t branch = 0;
};

// The deadline of a race that has none.
inline constexpr std::chrono::steady_clock::time_point no_deadline =
    std::chrono::steady_clock::time_point::max();

// Starts every branch on the caller's executor, each able to be cancelled on
// its own, and waits. At every wake-up the outcome is decided in this order:
// the token (when given) or the caller cancelled, then the first branch in
// order that has finished, then the deadline passed. Once decided, the other
// branches are cancelled, and the race returns when every branch has ended,
// so a branch may refer to the caller's data. An exception that leaves the
// winning branch is thrown here. A branch with a value is made with
// store_into (core/runtime/runtime.hpp).
awaitable<RaceOutcome> race(std::vector<awaitable<void>> branches,
                            std::optional<CancellationToken> token,
                            std::chrono::steady_clock::time_point deadline);

}  // namespace vesk_client_core::runtime

/*
 * Supplies the wall clock for timestamps and the rules that bound an operation. Deadlines are set
 * and tested on the steady clock instead, so changing the system time does not move them.
 */
#include "core/relay/transport.hpp"

#include "core/runtime/runtime.hpp"

namespace vesk_client_core::transport {

std::uint64_t SystemClock::now_ms() const {
    return unix_ms(std::chrono::system_clock::now());
}

std::uint64_t SystemClock::unix_ms(std::chrono::system_clock::time_point instant) noexcept {
    const auto since_epoch = instant.time_since_epoch();
    // A negative count cast to an unsigned type would become a huge timestamp.
    if (since_epoch < since_epoch.zero()) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Operation Operation::with_budget(std::chrono::steady_clock::duration budget) {
    return Operation{std::make_shared<SystemClock>(), runtime::CancellationToken(),
                     runtime::saturating_add(std::chrono::steady_clock::now(), budget)};
}

Result<void> Operation::check() const {
    if (token.is_cancelled()) {
        return Error::Cancelled;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        return Error::DeadlineReached;
    }
    return ok();
}

Instant exchange_deadline(Instant operation_deadline, Instant now) noexcept {
    // With 30 seconds left the exchange gets 10; with 4 left it keeps 4.
    return std::min(operation_deadline, runtime::saturating_add(now, exchange_limit));
}

}  // namespace vesk_client_core::transport

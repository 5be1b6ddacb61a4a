#pragma once

// Blocking work of a command on the runtime's blocking pool, answered as the
// commands answer: the value, the error's display text, or
// "native-worker-failed" when the task did not complete.

#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/value/result.hpp"
#include "shell/core/failure.hpp"

namespace client_lib::native {

inline constexpr const char* worker_failed = "native-worker-failed";

// fn returns a vesk_client_core::Result<T>.
template <class F, class R = std::invoke_result_t<F&>, class T = typename R::value_type>
vesk_client_core::runtime::awaitable<vesk_client_core::Result<T, vesk_shell::Failure>>
run_blocking_command(F fn) {
    std::optional<R> outcome = co_await vesk_client_core::runtime::run_blocking(std::move(fn));
    if (!outcome) {
        co_return vesk_shell::Failure{worker_failed};
    }
    if (!*outcome) {
        co_return vesk_shell::failure(outcome->error());
    }
    co_return std::move(*outcome).value();
}

}  // namespace client_lib::native

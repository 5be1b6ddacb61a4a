/*
 * Starts one pass: it reads the session, opens the time budget and awaits the Apple dispatch,
 * whose result it returns.
 */
#include "core/notifications/pass.hpp"

#include <utility>

#include "core/notifications/apple.hpp"
#include "core/relay/transport.hpp"

namespace vesk_client_core::notifications {

runtime::awaitable<Result<void>> run_pass(
    store::Database store, std::shared_ptr<const reception::Visibility> visibility,
    std::optional<dispatcher::DiagnosticSource> diagnostic_source) {
    VESK_CO_TRY_ASSIGN(std::optional<store::Session> session, store.session());
    // Made after the session read, which it therefore does not bound; it lives in this coroutine's
    // frame until the awaited dispatch ends.
    const transport::Operation operation = transport::Operation::with_budget(pass_budget);
    co_return co_await apple::AppleNotifications::dispatch(std::move(store), std::move(session),
                                                           std::move(visibility), operation,
                                                           std::move(diagnostic_source));
}

}  // namespace vesk_client_core::notifications

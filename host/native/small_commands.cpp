/*
 * Handles the page's small IPC commands, each a coroutine that turns a Request into a JSON value
 * or a Failure. Handlers with arguments read them first, so a bad argument ends the call before
 * the bridge is asked for or any state is touched. Those acting on shared state then obtain the
 * bridge and work on its visibility slot, operations registry or poll slot, under that state's
 * lock where it has one. Commands without support here still read their arguments and then give a
 * fixed answer, with no bridge and no session read.
 */
#include "host/native/small_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/notifications/apple.hpp"
#include "core/reception/ios_test_mode.hpp"
#include "core/runtime/channels.hpp"
#include "core/value/json.hpp"
#include "core/value/record.hpp"
#include "host/desktop/desktop.hpp"
#include "host/native/bridge.hpp"
#include "host/native/fixed_answers.hpp"
#include "host/native/session_check.hpp"
#include "host/native/status.hpp"

namespace client_lib {

namespace json = vesk_client_core::json;
using vesk_client_core::Result;
using vesk_client_core::notifications::Permission;
using vesk_client_core::notifications::apple::AppleNotifications;
using vesk_shell::awaitable;
using vesk_shell::Failure;
using vesk_shell::Reply;
using vesk_shell::Request;

namespace native {

namespace {

// Shared by both notification commands for their notification failures; the underlying error is
// dropped, so the page sees this one text.
const char* const notification_unavailable = "notification-unavailable";

// The failure of a read argument, as a reply.
template <class T>
Reply argument_failure(Result<T, Failure>&& read) {
    // Call only after the read has tested false. T differs with each command's arguments while the
    // failure type does not, hence the template.
    return std::move(read).error();
}

// Whether the window "main" exists, is shown and has the focus, from the
// shell's mirrors (never the toolkit, off the main thread).
bool main_window_in_view(const vesk_shell::AppHandle& app) {
    // A missing, hidden or unfocused window gives the same answer: false.
    const std::optional<vesk_shell::Window> window = app.window(desktop::main_window);
    return window && window->visible() && window->active();
}

}  // namespace

namespace commands {

awaitable<Reply> native_visible_peer(const Request& request) {
    auto args =
        request.args.get<std::optional<std::string>, std::uint64_t>("peer", "expectedGeneration");
    if (!args) {
        co_return argument_failure(std::move(args));
    }
    auto [peer, expected] = std::move(args).value();
    auto obtained = co_await bridge(request.app);
    if (!obtained) {
        co_return std::move(obtained).error();
    }
    const SharedBridge shared = std::move(obtained).value();
    const bool in_view = main_window_in_view(request.app);

    // Held until the reply, so no co_await may be placed below: a suspended handler would keep the
    // slot locked for its readers.
    auto slot = shared->visibility->slot().lock();
    if (slot.poisoned()) {
        co_return Failure{"visibility-unavailable"};
    }
    // The session is read with the slot held, so readers of the visible peer
    // never see a peer of a stale caller.
    auto session = check_generation(shared->database, expected);
    if (!session) {
        // A stale caller leaves the slot as it was: it can neither set a peer nor clear the one a
        // current caller set.
        co_return std::move(session).error();
    }
    // The recorded focus is loaded here as well because in_view was read before the lock: with a
    // peer given and in_view true, a foreground of false still clears the slot.
    if (peer && in_view && shared->foreground.load()) {
        *slot = std::move(peer);
    } else {
        slot->reset();
    }
    co_return json::Value(nullptr);
}

awaitable<Reply> native_notification_permission(const Request&) {
    // Does not ask for the bridge, so the permission can be read without one.
    auto status = co_await AppleNotifications::permission_status();
    if (!status) {
        co_return Failure{notification_unavailable};
    }
    co_return json::to_value(*status);
}

awaitable<Reply> native_notification_permission_action(const Request& request) {
    auto args = request.args.get<bool>("settings");
    if (!args) {
        co_return argument_failure(std::move(args));
    }
    const bool settings = *args;
    {
        // Only tests that the bridge can be obtained; the inner block releases it, so no reference
        // is held while the main thread's answer is awaited.
        auto obtained = co_await bridge(request.app);
        if (!obtained) {
            co_return std::move(obtained).error();
        }
    }
    auto [sender, receiver] = vesk_client_core::runtime::oneshot<Result<void>>();
    // The shared pointer keeps the closure copyable whatever the sender allows, and keeps the
    // sender alive until the closure has run.
    auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
    const bool scheduled = request.app.run_on_main_thread([shared_sender, settings] {
        shared_sender->send(AppleNotifications::permission_action(settings));
    });
    // Nothing will ever be sent when the closure was not accepted, so the handler must return
    // before waiting on the receiver.
    if (!scheduled) {
        co_return Failure{notification_unavailable};
    }
    std::optional<Result<void>> reply = co_await receiver.recv();
    // Two layers are tested: an empty optional means that no result arrived, a failed Result that
    // the action itself failed.
    if (!reply || !*reply) {
        co_return Failure{notification_unavailable};
    }
    co_return json::Value(nullptr);
}

awaitable<Reply> native_cancel(const Request& request) {
    auto args = request.args.get<std::string>("requestId");
    if (!args) {
        co_return argument_failure(std::move(args));
    }
    const std::string id = std::move(args).value();
    // No generation is asked for: a request is cancelled by its id alone, whatever the session is
    // now.
    auto obtained = co_await bridge(request.app);
    if (!obtained) {
        co_return std::move(obtained).error();
    }
    const SharedBridge shared = std::move(obtained).value();
    auto registry = shared->operations.lock();
    if (registry.poisoned()) {
        co_return Failure{"operations-unavailable"};
    }
    // The entry stays; the command that registered it removes it.
    if (auto entry = registry->find(id); entry != registry->end()) {
        // Done with the registry still locked, so the entry cannot be erased between lookup and
        // cancel. An id that is not registered is no failure and also answers null.
        entry->second.token.cancel();
    }
    co_return json::Value(nullptr);
}

awaitable<Reply> native_reception_wake(const Request& request) {
    auto args = request.args.get<std::uint64_t>("expectedGeneration");
    if (!args) {
        co_return argument_failure(std::move(args));
    }
    const std::uint64_t expected = *args;
    auto obtained = co_await bridge(request.app);
    if (!obtained) {
        co_return std::move(obtained).error();
    }
    const SharedBridge shared = std::move(obtained).value();
    // Checked before the wake, so a caller from an earlier identity cannot start reception for the
    // present one.
    auto session = check_generation(shared->database, expected);
    if (!session) {
        co_return std::move(session).error();
    }
    // The slot is empty until the poll loop has been started; a wake before that does nothing and
    // still answers null.
    if (auto* poll = shared->poll.get(); poll != nullptr) {
        poll->wake();
    }
    co_return json::Value(nullptr);
}

awaitable<Reply> native_reception_status(const Request& request) {
    auto args = request.args.get<std::uint64_t>("expectedGeneration");
    if (!args) {
        co_return argument_failure(std::move(args));
    }
    // The generation is passed on unchecked, since the called function compares it and words the
    // failure itself.
    auto computed = co_await status::native_reception_status(request.app, *args);
    if (!computed) {
        co_return std::move(computed).error();
    }
    co_return json::to_value(*computed);
}

}  // namespace commands

namespace continued {

vesk_shell::awaitable<vesk_shell::Reply> native_continued_sync(const vesk_shell::Request& request) {
    // Read although the answer is fixed, so that an unknown action or a missing generation is
    // still refused. The generation is not compared with the session.
    auto args = request.args.get<ContinuedAction, std::uint64_t>("action", "expectedGeneration");
    if (!args) {
        co_return argument_failure(std::move(args));
    }
    co_return json::to_value(ContinuedStatus{});
}

}  // namespace continued

namespace ios_test_mode {

vesk_shell::awaitable<vesk_shell::Reply> native_ios_test_mode(const vesk_shell::Request& request) {
    auto args =
        request.args.get<std::optional<IosTestMode>, std::uint64_t>("mode", "expectedGeneration");
    if (!args) {
        co_return argument_failure(std::move(args));
    }
    // The default selection, whichever mode was asked for.
    co_return json::to_value(IosTestSelection{});
}

}  // namespace ios_test_mode

}  // namespace native

vesk_shell::awaitable<vesk_shell::Reply> native_battery_settings(
    const vesk_shell::Request& request) {
    // Both true and false lead to the same text; only a missing or mistyped value fails.
    auto args = request.args.get<bool>("open");
    if (!args) {
        co_return native::argument_failure(std::move(args));
    }
    co_return json::Value("unsupported");
}

vesk_shell::awaitable<vesk_shell::Reply> native_desktop_tray_available(
    const vesk_shell::Request& request) {
    const bool available = co_await desktop::native_desktop_tray_available(request.app);
    co_return json::Value(available);
}

}  // namespace client_lib

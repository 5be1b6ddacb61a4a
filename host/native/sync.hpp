#pragma once

// "native_sync": one reception run at the page's request, tracked under its
// request id so that "native_cancel", shutdown and an identity reset reach it.

#include <cstdint>

#include "core/reception/scheduling.hpp"
#include "shell/core/command.hpp"

namespace client_lib::native::commands {

// The longest run the page may ask for.
inline constexpr std::uint64_t max_sync_budget_ms = 300000;

// Only the page's own triggers: "foreground" and "manual".
bool is_ui_trigger(vesk_client_core::scheduling::SyncTrigger trigger) noexcept;

// `request` (SyncRequest), `expectedGeneration`: the SyncResult. The trigger
// is checked before anything else, so a refused one builds no bridge. Once
// the run started, the notification task, the revision and the status follow
// whatever its outcome; "vesk-reception" is never sent.
vesk_shell::awaitable<vesk_shell::Reply> native_sync(const vesk_shell::Request& request);

}  // namespace client_lib::native::commands

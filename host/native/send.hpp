#pragma once

// "native_send": one text message to one contact, through the core's sending
// engine under an operation of its own that only its deadline ends.

#include <chrono>

#include "shell/core/command.hpp"

namespace client_lib::native::commands {

// The budget of a send, the background delivery included. Not registered:
// "native_cancel" and shutdown do not reach it.
inline constexpr std::chrono::seconds send_budget{300};

// `peer`, `content`, `expectedGeneration`: the SendReceipt. After every send
// that reached the engine, failed ones too, the store's revision is announced.
vesk_shell::awaitable<vesk_shell::Reply> native_send(const vesk_shell::Request& request);

}  // namespace client_lib::native::commands

#pragma once

// The reception engine of one run over the bridge: its store, keyring vault
// and visible-peer slot, a transport of its own to the relays, and the
// window's focus read now as the application's state.

#include <optional>

#include "core/reception/engine.hpp"
#include "core/store/session.hpp"
#include "host/native/bridge.hpp"

namespace client_lib::native {

vesk_client_core::reception::ReceptionEngine reception_engine(
    const NativeBridge& bridge, std::optional<vesk_client_core::store::Session> session);

}  // namespace client_lib::native

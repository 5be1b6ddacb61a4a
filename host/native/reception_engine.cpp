/*
 * Assembles a reception engine from the bridge's parts and the session, if there is one, that the
 * caller supplies.
 */
#include "host/native/reception_engine.hpp"

#include <memory>
#include <utility>

#include "core/relay/transport.hpp"
#include "core/value/diagnostics.hpp"
#include "core/vault/vault.hpp"

namespace client_lib::native {

vesk_client_core::reception::ReceptionEngine reception_engine(
    const NativeBridge& bridge, std::optional<vesk_client_core::store::Session> session) {
    namespace transport = vesk_client_core::transport;
    using vesk_client_core::diagnostics::AppState;
    // The transport and the secrets are made anew by each call, while the visible-peer slot is the
    // bridge's own, shared one. The application state is different again: it is a snapshot of the
    // focus flag taken here.
    return vesk_client_core::reception::ReceptionEngine{
        .store = bridge.database,
        .session = std::move(session),
        .transport = std::make_shared<transport::TcpTransport>(transport::max_relay_response),
        .secrets = std::make_shared<vesk_client_core::vault::VaultSecrets>(bridge.vault),
        .visibility = bridge.visibility,
        .progress = nullptr,
        .completion = std::nullopt,
        .app_state = bridge.foreground.load() ? AppState::Foreground : AppState::Background,
    };
}

}  // namespace client_lib::native

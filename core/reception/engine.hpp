#pragma once

// The reception engine: everything one reception run needs. Built per run by
// its user, cheap to build, dropped after the run.

#include <memory>
#include <optional>

#include "core/diagnostics.hpp"
#include "core/foreground_completion.hpp"
#include "core/reception/progress.hpp"
#include "core/reception/secrets.hpp"
#include "core/reception/visibility.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "core/transport.hpp"

namespace vesk_client_core::reception {

struct ReceptionEngine {
    // The local store (a file path).
    store::Database store;
    // The session the run is bound to; when absent, the store's current one.
    std::optional<store::Session> session;
    std::shared_ptr<const transport::Transport> transport;
    // Loads the session's identity.
    std::shared_ptr<const Secrets> secrets;
    // The peer whose conversation is on screen.
    std::shared_ptr<const Visibility> visibility;
    // Live progress for an observer; none in the desktop host's engines.
    std::shared_ptr<SyncProgressState> progress;
    // Applied to the run's diagnostic before it is stored; none on the desktop.
    std::optional<foreground_completion::CompletionObservation> completion;
    // Written into the run's diagnostic.
    diagnostics::AppState app_state = diagnostics::AppState::Unknown;

    // The engine with its session replaced.
    ReceptionEngine for_session(store::Session given) const {
        ReceptionEngine engine = *this;
        engine.session = std::move(given);
        return engine;
    }
};

}  // namespace vesk_client_core::reception

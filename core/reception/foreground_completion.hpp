#pragma once

// An observed request for time to finish in the background, which rewrites the
// diagnostic of the run it covered. The desktop never observes one: its
// engines carry no observation, so this stays a hook.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/value/diagnostics.hpp"

namespace vesk_client_core::foreground_completion {

// One observed background-completion request.
struct CompletionRequest {
    std::uint64_t requested_at = 0;  // Unix milliseconds
    bool expired = false;            // the system's time for it ran out
    bool ended = false;              // the system ended the request
    bool foreground = false;         // the application was in front

    friend bool operator==(const CompletionRequest&, const CompletionRequest&) = default;
};

// Empty, or the one observed request.
using CompletionHistory = std::optional<CompletionRequest>;

// A shared handle to a history behind a mutex; copies share the history.
class CompletionObservation {
  public:
    explicit CompletionObservation(CompletionHistory history = std::nullopt);

    // Adjusts a run's diagnostic before it is stored; with an empty history
    // nothing changes.
    void apply(diagnostics::Diagnostic& diagnostic) const;

  private:
    struct Shared {
        std::mutex mutex;
        CompletionHistory history;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vesk_client_core::foreground_completion

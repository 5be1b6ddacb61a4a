#pragma once

// The registration of one cancellable request in the bridge's registry, so
// that "native_cancel", shutdown and an identity reset can cancel it.

#include <cstddef>
#include <string>

#include "core/relay/transport.hpp"
#include "core/value/result.hpp"
#include "host/native/bridge.hpp"
#include "shell/core/failure.hpp"

namespace client_lib::native {

// Request ids are 1 to this many bytes of UTF-8, compared byte for byte.
inline constexpr std::size_t max_request_id_bytes = 128;

class TrackedOperation {
  public:
    // Registers a copy of the operation (sharing its token) under the id.
    // "invalid-request-id" for an id of 0 or more than 128 bytes,
    // "operations-unavailable" for a poisoned registry, "request-already-active"
    // for an id registered already (which stays as it is). On failure the
    // bridge reference is released.
    static vesk_client_core::Result<TrackedOperation, vesk_shell::Failure> register_operation(
        SharedBridge bridge, std::string request_id,
        const vesk_client_core::transport::Operation& operation);

    TrackedOperation(TrackedOperation&& other) noexcept;
    TrackedOperation& operator=(TrackedOperation&&) = delete;
    TrackedOperation(const TrackedOperation&) = delete;
    TrackedOperation& operator=(const TrackedOperation&) = delete;
    // Disposal: cancels the token, also after a normal finish, then removes
    // the entry unless the registry is poisoned.
    ~TrackedOperation();

    const SharedBridge& bridge() const noexcept { return bridge_; }
    const std::string& request_id() const noexcept { return request_id_; }
    const vesk_client_core::transport::Operation& operation() const noexcept { return operation_; }

  private:
    TrackedOperation(SharedBridge bridge, std::string request_id,
                     vesk_client_core::transport::Operation operation)
        : bridge_(std::move(bridge)),
          request_id_(std::move(request_id)),
          operation_(std::move(operation)) {}

    SharedBridge bridge_;
    std::string request_id_;
    vesk_client_core::transport::Operation operation_;
};

// Cancels the token of every registered request; the entries stay until
// their commands end. Nothing on a poisoned registry.
void cancel_all(NativeBridge& bridge);

}  // namespace client_lib::native

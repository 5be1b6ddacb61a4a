/*
 * Ties a request's registry entry to the life of a TrackedOperation: registering inserts it,
 * destruction cancels the token and erases it. cancel_all() only cancels, leaving removal to each
 * owner.
 */
#include "host/native/operations.hpp"

#include <utility>

namespace client_lib::native {

using vesk_client_core::Result;
using vesk_client_core::transport::Operation;

Result<TrackedOperation, vesk_shell::Failure> TrackedOperation::register_operation(
    SharedBridge bridge, std::string request_id, const Operation& operation) {
    // Counts bytes, not characters: 64 two-byte characters just fit, one more is refused.
    if (request_id.empty() || request_id.size() > max_request_id_bytes) {
        return vesk_shell::Failure{"invalid-request-id"};
    }
    {
        auto registry = bridge->operations.lock();
        if (registry.poisoned()) {
            return vesk_shell::Failure{"operations-unavailable"};
        }
        // A duplicate returns before any TrackedOperation exists, so no destructor can cancel or
        // erase the first request's entry.
        if (!registry->emplace(request_id, operation).second) {
            return vesk_shell::Failure{"request-already-active"};
        }
    }
    return TrackedOperation(std::move(bridge), std::move(request_id), operation);
}

TrackedOperation::TrackedOperation(TrackedOperation&& other) noexcept
    : bridge_(std::move(other.bridge_)),
      request_id_(std::move(other.request_id_)),
      operation_(other.operation_) {}

TrackedOperation::~TrackedOperation() {
    if (!bridge_) {
        return;  // moved from
    }
    // Cancelled before the registry is consulted, so a poisoned one cannot prevent it.
    operation_.token.cancel();
    auto registry = bridge_->operations.lock();
    if (!registry.poisoned()) {
        registry->erase(request_id_);
    }
}

void cancel_all(NativeBridge& bridge) {
    auto registry = bridge.operations.lock();
    if (registry.poisoned()) {
        return;
    }
    // The lock is held throughout, so no destructor erases an entry during the loop.
    for (const auto& [id, operation] : *registry) {
        operation.token.cancel();
    }
}

}  // namespace client_lib::native

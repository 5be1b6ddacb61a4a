#pragma once

namespace vesk_platform {

// Stops the layer: finishes the badge's queued work, then closes the session
// (its subscriptions, its thread, its connection and its map of shown
// notifications). The next call into the layer starts afresh. Call it when no
// other call into the layer is running, for an orderly exit or between tests
// on different buses.
void shut_down();

}  // namespace vesk_platform

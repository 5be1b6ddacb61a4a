#pragma once

// The C library allocator's settings for a long-running host that is idle most
// of the time.

namespace client_lib {

// Caps the allocator's per-thread arenas and fixes the size from which blocks
// come straight from the system (and go back to it when freed). Called first,
// before the host starts any thread.
void tune_allocator();

}  // namespace client_lib

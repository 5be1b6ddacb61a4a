#include "host/lib/allocator.hpp"

#include <malloc.h>

namespace client_lib {
namespace {

// Besides its task threads the host runs a blocking pool and the threads of GLib,
// GTK and WebKit. By default every thread that allocates may get an arena of its
// own, up to eight per processor, and memory freed in an arena stays with it: a
// few arenas serve those threads as well.
constexpr int arena_limit = 2;

// Snapshots of the store, hundreds of KiB of JSON each, are built at every poll of
// the reception loop. From this size on a block is mapped on its own and unmapped
// when freed. Set explicitly, the threshold also stays put: by default it grows
// with the largest block freed, after which such blocks linger in the arenas.
constexpr int mapped_block_size = 128 * 1024;

}  // namespace

void tune_allocator() {
    mallopt(M_ARENA_MAX, arena_limit);
    mallopt(M_MMAP_THRESHOLD, mapped_block_size);
}

}  // namespace client_lib

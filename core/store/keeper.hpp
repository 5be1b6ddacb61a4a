#pragma once

// The connections kept open per database path. Database::open registers its
// path and leaves its connection here; from then on every operation on that
// path takes an idle connection (or opens a new one when none is idle) and
// gives it back when it ends, instead of opening and closing the file. Each
// operation still runs its own transaction on it, and a connection serves one
// operation at a time. While the file stays open, SQLite neither checkpoints
// nor deletes the write-ahead log at each close (checkpoints still happen as
// the log grows), and the directory sync that follows a connection's first
// write-ahead sync happens once per connection rather than once per write.
//
// At most idle_connections_per_path are kept per path; a connection comes back
// only with no transaction open and no statement in use, and keeps the
// statements prepared on it. A process forked from
// this one never uses (nor closes) a connection kept before the fork: it keeps
// its own, from its own Database::open on. Database stays a path: the cache is
// not part of the handle.

#include <cstddef>
#include <memory>
#include <string>

#include "core/store/connection.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::store {

inline constexpr std::size_t idle_connections_per_path = 4;

// Registers the path and keeps one connection to it open (it runs one read, so
// that it holds the shared index of the log).
Result<void> keep_open(const std::string& path);

// Closes the idle connections of the path and stops keeping any for it; one in
// use is closed when its operation ends. Nothing when the path is not kept.
void release_keeper(const std::string& path);

// The same for every path of the process.
void release_keepers();

// Whether the path is kept and has an idle connection.
bool has_keeper(const std::string& path);

namespace detail {

// A connection for the path: an idle one kept for it, or a new one (which goes
// to the path's idle connections when it is released, if the path is kept).
Result<Connection> take_connection(const std::string& path);

// Registers the path, and gives the connection to it when released.
void keep_connection(const std::string& path, Connection& connection);

// Where a connection goes when it is released: back to its path's idle
// connections, or closed.
void release_connection(Shelf& shelf, std::shared_ptr<Handle> handle) noexcept;

}  // namespace detail

}  // namespace vesk_client_core::store

#pragma once

// Keeper connections: one idle connection per database path, held in a
// process-wide registry. While a connection that has run a statement stays
// open, closing an operation's connection is not the last close of the file,
// so SQLite neither checkpoints nor deletes the write-ahead log each time;
// checkpoints still happen as the log grows. Database stays a path: the
// registry is not part of the handle.

#include <string>

#include "core/value/result.hpp"

namespace vesk_client_core::store {

// Opens a keeper for the path, runs one read on it and registers it, closing a
// keeper already registered under that path.
Result<void> keep_open(const std::string& path);

// Closes the keeper of a path (the last close checkpoints the log); nothing
// when there is none.
void release_keeper(const std::string& path);

// Closes every keeper of the process.
void release_keepers();

// Whether a keeper is registered under the path.
bool has_keeper(const std::string& path);

}  // namespace vesk_client_core::store

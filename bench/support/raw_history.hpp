#pragma once

// Store contents for the core's and the host's benchmarks, written straight into
// the tables: keys from a seed, numbered messages, and a history of them spread
// over peers in turn.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/bare_sqlite.hpp"
#include "core/value/model.hpp"

namespace vesk_bench {

// A canonical key text made from `seed`; the same seed gives the same key.
std::string seeded_key(int seed);

// Message number `n` between the own identity `me` and `peer`, sent or received.
vesk_client_core::model::Message numbered_message(const std::string& me, const std::string& peer,
                                                  std::uint64_t n, bool sent);

// Writes a contact for each of `peers` ("Peer N", its encryption key seeded with
// 500 + N) inside the caller's transaction.
void write_contacts(BareSqlite& raw, const std::vector<std::string>& peers);

// Writes messages `from` to `to` (exclusive) inside the caller's transaction, the
// peers taking turns, every other round sent, each received one with its
// suppressed notification row, and then every peer's conversation with the
// newest of them, read.
void write_history(BareSqlite& raw, const std::string& me, const std::vector<std::string>& peers,
                   std::uint64_t from, std::uint64_t to);

}  // namespace vesk_bench

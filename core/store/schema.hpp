#pragma once

namespace vesk_client_core::store {

// The batch that every open runs: it creates the seven tables and seeds the
// two counters on a new file and changes nothing on an existing one. A
// NUL-terminated array, as SQLite takes it; its text is part of the file
// format (942 bytes).
// clang-format off
inline constexpr char schema[] = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT OR IGNORE INTO meta VALUES('generation','0'),('revision','0');
CREATE TABLE IF NOT EXISTS contacts(identity TEXT PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS conversations(peer TEXT PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS messages(
 sequence INTEGER PRIMARY KEY AUTOINCREMENT, peer TEXT NOT NULL, id TEXT NOT NULL,
 sent INTEGER NOT NULL, body TEXT NOT NULL, UNIQUE(peer,id,sent));
CREATE TABLE IF NOT EXISTS diagnostics(sequence INTEGER PRIMARY KEY AUTOINCREMENT, recorded_at INTEGER NOT NULL, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS notification_receipts(id TEXT PRIMARY KEY, service TEXT NOT NULL, handle INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS notifications(
 id TEXT PRIMARY KEY, peer TEXT NOT NULL, message_id TEXT NOT NULL,
 state TEXT NOT NULL CHECK(state IN ('pending','submitted','suppressed')));
)";
// clang-format on

}  // namespace vesk_client_core::store

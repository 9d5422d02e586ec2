#pragma once

namespace velmor::db {

// One multi-statement migration; existing tables are left exactly as they are.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS chat_messages (
  id             TEXT PRIMARY KEY,
  peer_device_id TEXT NOT NULL,
  from_device_id TEXT NOT NULL,
  text           TEXT NOT NULL,
  ts             INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_peer_ts ON chat_messages (peer_device_id, ts);
CREATE TABLE IF NOT EXISTS book_groups (
  id         TEXT PRIMARY KEY,
  name       TEXT NOT NULL,
  color      TEXT NOT NULL DEFAULT '#6366f1',
  sort_order INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS book_contacts (
  id             TEXT PRIMARY KEY,
  device_id      TEXT NOT NULL UNIQUE,
  label          TEXT NOT NULL DEFAULT '',
  password_enc   TEXT NOT NULL DEFAULT '',
  group_id       TEXT REFERENCES book_groups(id) ON DELETE SET NULL,
  notes          TEXT NOT NULL DEFAULT '',
  last_connected INTEGER,
  updated_at     INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_contacts_group ON book_contacts (group_id);
CREATE TABLE IF NOT EXISTS session_history (
  id             INTEGER PRIMARY KEY AUTOINCREMENT,
  peer_device_id TEXT NOT NULL,
  peer_label     TEXT NOT NULL DEFAULT '',
  direction      TEXT NOT NULL CHECK (direction IN ('outgoing','incoming')),
  started_at     INTEGER NOT NULL,
  ended_at       INTEGER,
  duration_sec   INTEGER
);
CREATE INDEX IF NOT EXISTS idx_session_history_peer ON session_history (peer_device_id, started_at DESC);
)sql";

}  // namespace velmor::db

#pragma once

#include <string>
#include <string_view>

namespace velmor::db {

// A device may be in the book more than once under different labels (an import can keep a second
// copy of a contact), but never twice under the same label.
inline constexpr std::string_view kContactsColumns = R"sql((
  id             TEXT PRIMARY KEY,
  device_id      TEXT NOT NULL,
  label          TEXT NOT NULL DEFAULT '',
  password_enc   TEXT NOT NULL DEFAULT '',
  group_id       TEXT REFERENCES book_groups(id) ON DELETE SET NULL,
  notes          TEXT NOT NULL DEFAULT '',
  last_connected INTEGER,
  updated_at     INTEGER NOT NULL,
  UNIQUE (device_id, label)
))sql";

// One multi-statement migration; existing tables are left exactly as they are, apart from the one
// upgrade below.
inline std::string schemaSql() {
  return std::string(R"sql(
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
CREATE TABLE IF NOT EXISTS book_contacts )sql") +
         std::string(kContactsColumns) + R"sql(;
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
CREATE TABLE IF NOT EXISTS book_push_queue (
  seq       INTEGER PRIMARY KEY AUTOINCREMENT,
  account   TEXT NOT NULL,
  kind      TEXT NOT NULL CHECK (kind IN ('group','contact')),
  op        TEXT NOT NULL CHECK (op IN ('put','delete')),
  item_id   TEXT NOT NULL,
  queued_at INTEGER NOT NULL
);
)sql";
}

// Whether book_contacts is the first versions' table, which allows only one contact per device ID.
// A table with columns of someone else's is left as it is, like every table this program did not make.
inline constexpr const char* kContactsUniqueByDeviceOnly = R"sql(
SELECT (SELECT COUNT(*) FROM pragma_table_info('book_contacts')) = 8 AND EXISTS (
  SELECT 1 FROM pragma_index_list('book_contacts') AS il
  WHERE il."unique" = 1
    AND (SELECT COUNT(*) FROM pragma_index_info(il.name)) = 1
    AND (SELECT name FROM pragma_index_info(il.name)) = 'device_id')
)sql";

// SQLite cannot drop a column's UNIQUE, so the table is rebuilt with every row, in one transaction.
// Dropping the old table drops its index too; it is made again on the new one.
inline std::string contactsUniquenessUpgradeSql() {
  return std::string(R"sql(
BEGIN IMMEDIATE;
CREATE TABLE book_contacts_upgrade )sql") +
         std::string(kContactsColumns) + R"sql(;
INSERT INTO book_contacts_upgrade (id, device_id, label, password_enc, group_id, notes, last_connected, updated_at)
  SELECT id, device_id, label, password_enc, group_id, notes, last_connected, updated_at FROM book_contacts;
DROP TABLE book_contacts;
ALTER TABLE book_contacts_upgrade RENAME TO book_contacts;
CREATE INDEX IF NOT EXISTS idx_contacts_group ON book_contacts (group_id);
COMMIT;
)sql";
}

}  // namespace velmor::db

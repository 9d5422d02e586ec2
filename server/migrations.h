// The one schema of the server's stores, as ordered migrations that run unchanged on SQLite and PostgreSQL.
// Parameters are written $1, $2...: PostgreSQL's form, which SQLite also binds by position.
#pragma once

#include <span>

namespace velmor::server {

struct Migration {
  int version;
  const char* sql;  // one statement
};

std::span<const Migration> migrations();

namespace sql {
inline constexpr const char* kCreateMigrationTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)";
inline constexpr const char* kSchemaVersion = "SELECT COALESCE(MAX(version), 0) FROM schema_migrations";
inline constexpr const char* kRecordMigration =
    "INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2) ON CONFLICT (version) DO NOTHING";
inline constexpr const char* kInsertDevice =
    "INSERT INTO devices (device_id, token_hash, app_version, platform, created_at) VALUES ($1, $2, $3, $4, "
    "$5) "
    "ON CONFLICT (device_id) DO NOTHING";
inline constexpr const char* kTokenHash = "SELECT token_hash FROM devices WHERE device_id = $1";
inline constexpr const char* kDeviceByTokenHash = "SELECT device_id FROM devices WHERE token_hash = $1";
}  // namespace sql

}  // namespace velmor::server

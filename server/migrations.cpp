#include "server/migrations.h"

namespace velmor::server {

namespace {
// Append only: a released migration is never edited, a change is a new version.
constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE IF NOT EXISTS devices ("
     "device_id TEXT PRIMARY KEY, "
     "token_hash TEXT NOT NULL UNIQUE, "
     "app_version TEXT NOT NULL, "
     "platform TEXT NOT NULL, "
     "created_at BIGINT NOT NULL)"},
};
}  // namespace

std::span<const Migration> migrations() {
  return kMigrations;
}

}  // namespace velmor::server

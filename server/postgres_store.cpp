/*
 * Opens a dedicated PostgreSQL connection and wraps it in a DeviceStore; callers then run
 * migrate().
 */
#include "server/postgres_store.h"

namespace velmor::server {

Result<std::unique_ptr<DeviceStore>> openPostgresStore(const std::string& url) {
  auto db = openPostgresConnection(url);
  // The error carries only libpq's message, never the URL.
  if (!db) return db.error();
  return makeDeviceStore(std::move(*db));
}

}  // namespace velmor::server

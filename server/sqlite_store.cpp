/*
 * Builds a DeviceStore on a fresh SQLite connection, passing open errors through.
 */
#include "server/sqlite_store.h"

namespace velmor::server {

Result<std::unique_ptr<DeviceStore>> openSqliteStore(const std::filesystem::path& file) {
  auto db = openSqliteConnection(file);
  if (!db) return db.error();
  return makeDeviceStore(std::move(*db));
}

}  // namespace velmor::server

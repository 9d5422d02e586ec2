// DeviceStore on its own SQLite connection (WAL journal), for tests and tools; the server shares one
// connection between its stores (store_factory.h).
#pragma once

#include <filesystem>
#include <memory>

#include "server/device_store.h"

namespace velmor::server {

// Opens (creating when missing) the database file; the caller runs migrate().
Result<std::unique_ptr<DeviceStore>> openSqliteStore(const std::filesystem::path& file);

}  // namespace velmor::server

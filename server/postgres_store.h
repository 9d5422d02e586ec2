// DeviceStore on its own PostgreSQL connection, for tests and tools; the server shares one connection
// between its stores (store_factory.h).
#pragma once

#include <memory>
#include <string>

#include "server/device_store.h"

namespace velmor::server {

// Connects to a postgres:// or postgresql:// URL; the caller runs migrate().
Result<std::unique_ptr<DeviceStore>> openPostgresStore(const std::string& url);

}  // namespace velmor::server

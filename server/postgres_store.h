// DeviceStore on one PostgreSQL connection (libpq), serialised by a mutex and re-established when lost.
#pragma once

#include <memory>
#include <string>

#include "server/device_store.h"

namespace velmor::server {

// Connects to a postgres:// or postgresql:// URL; the caller runs migrate().
Result<std::unique_ptr<DeviceStore>> openPostgresStore(const std::string& url);

}  // namespace velmor::server

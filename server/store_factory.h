// Chooses and opens the device store from the configuration, then migrates it.
#pragma once

#include <memory>

#include "server/config.h"
#include "server/device_store.h"

namespace velmor::server {

// PostgreSQL when DATABASE_URL is set, otherwise SQLite file "server.db" in the data directory.
Result<std::unique_ptr<DeviceStore>> openDeviceStore(const Config& cfg);

}  // namespace velmor::server

// Chooses and opens the server's database from the configuration, migrates it, and puts the stores on
// its one connection.
#pragma once

#include <memory>

#include "server/account/account_store.h"
#include "server/config.h"
#include "server/device_store.h"
#include "server/sql_connection.h"

namespace velmor::server {

struct Stores {
  std::unique_ptr<DeviceStore> devices;
  std::unique_ptr<account::AccountStore> accounts;
  std::shared_ptr<SqlConnection> db;  // for stores that live beside their component (the assistant's)
};

// PostgreSQL when DATABASE_URL is set, otherwise SQLite file "server.db" in the data directory.
Result<Stores> openStores(const Config& cfg);

}  // namespace velmor::server

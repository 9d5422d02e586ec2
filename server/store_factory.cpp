#include "server/store_factory.h"

#include "common/files.h"
#include "common/log.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"

namespace velmor::server {

Result<std::unique_ptr<DeviceStore>> openDeviceStore(const Config& cfg) {
  Result<std::unique_ptr<DeviceStore>> store = Error{};
  if (cfg.postgres()) {
    store = openPostgresStore(cfg.databaseUrl);
  } else {
    if (auto st = files::mkdirPrivate(cfg.dataDir); !st) return wrap("open storage", st.error());
    store = openSqliteStore(cfg.dataDir / "server.db");
  }
  if (!store) return wrap("open storage", store.error());
  if (auto st = (*store)->migrate(); !st) return wrap("open storage", st.error());
  auto version = (*store)->schemaVersion();
  log::info("storage ready", {{"backend", cfg.postgres() ? "postgres" : "sqlite"},
                              {"schema_version", version ? *version : 0}});
  return store;
}

}  // namespace velmor::server

/*
 * Opens one connection, to PostgreSQL or to a SQLite file in a data directory created private, and
 * migrates it before any store is built. It then logs the backend and version and returns both
 * stores sharing it.
 */
#include "server/store_factory.h"

#include "common/files.h"
#include "common/log.h"

namespace velmor::server {

Result<Stores> openStores(const Config& cfg) {
  // An error until a branch assigns it.
  Result<std::shared_ptr<SqlConnection>> db = Error{};
  if (cfg.postgres()) {
    db = openPostgresConnection(cfg.databaseUrl);
  } else {
    if (auto st = files::mkdirPrivate(cfg.dataDir); !st) return wrap("open storage", st.error());
    db = openSqliteConnection(cfg.dataDir / "server.db");
  }
  if (!db) return wrap("open storage", db.error());
  if (auto st = (*db)->migrate(); !st) return wrap("open storage", st.error());
  auto version = (*db)->schemaVersion();
  log::info("storage ready", {{"backend", (*db)->backend()}, {"schema_version", version ? *version : 0}});
  return Stores{makeDeviceStore(*db), account::makeAccountStore(*db), *db};
}

}  // namespace velmor::server

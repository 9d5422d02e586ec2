#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "server/migrations.h"

namespace velmor::server {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SqliteStore final : public DeviceStore {
 public:
  explicit SqliteStore(std::unique_ptr<sqlite3, DbCloser> db) : db_(std::move(db)) {}

  Status migrate() override {
    std::lock_guard lock(mu_);
    if (auto st = exec(sql::kCreateMigrationTable); !st) return wrap("migrate", st.error());
    for (const Migration& m : migrations()) {
      if (auto st = exec("BEGIN IMMEDIATE"); !st) return wrap("migrate", st.error());
      auto applied = versionLocked();
      Status st = applied ? Status{} : Status{applied.error()};
      if (st && *applied < m.version) {
        st = exec(m.sql);
        if (st) st = step(sql::kRecordMigration, {std::to_string(m.version), std::to_string(nowUnix())});
      }
      if (!st) {
        (void)exec("ROLLBACK");
        return wrap("migrate to version " + std::to_string(m.version), st.error());
      }
      if (auto c = exec("COMMIT"); !c) return wrap("migrate", c.error());
    }
    return {};
  }

  Result<bool> insertDevice(const DeviceRecord& d) override {
    std::lock_guard lock(mu_);
    auto st = step(sql::kInsertDevice,
                   {d.deviceId, d.tokenHash, d.appVersion, d.platform, std::to_string(d.createdAt)});
    if (!st) return wrap("insert device", st.error());
    return sqlite3_changes(db_.get()) == 1;
  }

  Result<std::optional<std::string>> tokenHash(std::string_view deviceId) override {
    std::lock_guard lock(mu_);
    return queryText(sql::kTokenHash, deviceId);
  }

  Result<std::optional<std::string>> deviceByTokenHash(std::string_view hash) override {
    std::lock_guard lock(mu_);
    return queryText(sql::kDeviceByTokenHash, hash);
  }

  Result<int> schemaVersion() override {
    std::lock_guard lock(mu_);
    return versionLocked();
  }

 private:
  Error lastError(std::string_view what) const {
    return Error{std::string(what) + ": " + sqlite3_errmsg(db_.get())};
  }

  Status exec(const char* text) {
    char* msg = nullptr;
    if (sqlite3_exec(db_.get(), text, nullptr, nullptr, &msg) != SQLITE_OK) {
      Error e{msg != nullptr ? msg : "sqlite error"};
      sqlite3_free(msg);
      return e;
    }
    return {};
  }

  // Statements are prepared once and kept; their text is the key.
  Result<sqlite3_stmt*> prepared(const char* text) {
    auto it = stmts_.find(text);
    if (it != stmts_.end()) {
      sqlite3_reset(it->second.get());
      sqlite3_clear_bindings(it->second.get());
      return it->second.get();
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_.get(), text, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      return lastError("prepare");
    }
    stmts_.emplace(text, StmtPtr(raw));
    return raw;
  }

  Result<sqlite3_stmt*> bind(const char* text, std::initializer_list<std::string_view> params) {
    auto stmt = prepared(text);
    if (!stmt) return stmt.error();
    int i = 1;
    for (std::string_view p : params) {
      if (sqlite3_bind_text(*stmt, i++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT) !=
          SQLITE_OK) {
        return lastError("bind");
      }
    }
    return stmt;
  }

  Status step(const char* text, std::initializer_list<std::string_view> params) {
    auto stmt = bind(text, params);
    if (!stmt) return stmt.error();
    const int rc = sqlite3_step(*stmt);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return lastError("step");
    return {};
  }

  Result<std::optional<std::string>> queryText(const char* text, std::string_view param) {
    auto stmt = bind(text, {param});
    if (!stmt) return stmt.error();
    const int rc = sqlite3_step(*stmt);
    std::optional<std::string> out;
    if (rc == SQLITE_ROW) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, 0));
      out = std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(*stmt, 0)));
    } else if (rc != SQLITE_DONE) {
      auto e = lastError("query");
      sqlite3_reset(*stmt);
      return e;
    }
    sqlite3_reset(*stmt);
    return out;
  }

  Result<int> versionLocked() {
    auto stmt = prepared(sql::kSchemaVersion);
    if (!stmt) return stmt.error();
    const int rc = sqlite3_step(*stmt);
    const int v = rc == SQLITE_ROW ? sqlite3_column_int(*stmt, 0) : 0;
    sqlite3_reset(*stmt);
    if (rc != SQLITE_ROW) return lastError("schema version");
    return v;
  }

  std::mutex mu_;
  std::unique_ptr<sqlite3, DbCloser> db_;
  std::unordered_map<const char*, StmtPtr> stmts_;
};

}  // namespace

Result<std::unique_ptr<DeviceStore>> openSqliteStore(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) {
    return Error{"open " + file.string() + ": " +
                 (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))};
  }
  sqlite3_busy_timeout(db.get(), 5000);
  // WAL lets an operator read the file while the server writes; NORMAL sync is durable across process
  // crashes.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
    char* msg = nullptr;
    if (sqlite3_exec(db.get(), pragma, nullptr, nullptr, &msg) != SQLITE_OK) {
      Error e{"open " + file.string() + ": " + (msg != nullptr ? msg : "pragma failed")};
      sqlite3_free(msg);
      return e;
    }
  }
  return std::unique_ptr<DeviceStore>(std::make_unique<SqliteStore>(std::move(db)));
}

}  // namespace velmor::server

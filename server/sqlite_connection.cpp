// SqlConnection on one SQLite connection (WAL journal), serialised by a mutex.
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "server/migrations.h"
#include "server/sql_connection.h"

namespace velmor::server {
namespace {

// Deleters, so the handle closes and cached statements are finalized when their owners go away.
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

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(std::unique_ptr<sqlite3, DbCloser> db) : db_(std::move(db)) {}

  // Every public call takes mu_ first; exec, prepared and the helpers named Locked expect it to be
  // held already.
  Result<SqlRows> run(const char* text, std::initializer_list<SqlParam> params) override {
    std::lock_guard lock(mu_);
    return runLocked(text, params);
  }

  Status migrate() override {
    std::lock_guard lock(mu_);
    if (auto st = exec(sql::kCreateMigrationTable); !st) return wrap("migrate", st.error());
    for (const Migration& m : migrations()) {
      // BEGIN IMMEDIATE takes the write lock before the version is read, so a second server
      // migrating at the same moment waits, then sees the committed version and skips. With 3
      // applied and migrations 1 to 5, only 4 and 5 run.
      if (auto st = exec("BEGIN IMMEDIATE"); !st) return wrap("migrate", st.error());
      auto applied = versionLocked();
      Status st = applied ? Status{} : Status{applied.error()};
      if (st && *applied < m.version) {
        st = exec(m.sql);
        if (st) {
          auto r = runLocked(sql::kRecordMigration, {m.version, nowUnix()});
          if (!r) st = r.error();
        }
      }
      // A failure rolls back only this migration and stops; its own error is reported, not the
      // rollback's.
      if (!st) {
        (void)exec("ROLLBACK");
        return wrap("migrate to version " + std::to_string(m.version), st.error());
      }
      if (auto c = exec("COMMIT"); !c) return wrap("migrate", c.error());
    }
    return {};
  }

  Result<int> schemaVersion() override {
    std::lock_guard lock(mu_);
    return versionLocked();
  }

  const char* backend() const override { return "sqlite"; }

 private:
  // The message of the latest failure on this handle; mu_ keeps another thread's call from
  // replacing it in between.
  Error lastError(std::string_view what) const {
    return Error{std::string(what) + ": " + sqlite3_errmsg(db_.get())};
  }

  // Runs text that may hold several statements and takes no parameters, as migration scripts and
  // transaction commands do.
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
    // Keyed by pointer, not text, so callers reuse the same constant; reset and cleared bindings
    // leave any parameter not bound now as NULL.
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

  // "$N" is a named parameter to SQLite, numbered where it first appears; binding by name keeps the
  // PostgreSQL meaning of N.
  Status bindAll(sqlite3_stmt* stmt, std::initializer_list<SqlParam> params) {
    // The n-th value binds to $n, and one the statement never names is skipped: with {a, b} and
    // only $2 used, only b is bound.
    int n = 1;
    for (const SqlParam& p : params) {
      const std::string name = "$" + std::to_string(n++);
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;
      int rc = SQLITE_OK;
      if (p.null()) {
        rc = sqlite3_bind_null(stmt, index);
      } else if (p.kind() == SqlParam::Kind::kInteger) {
        rc = sqlite3_bind_int64(stmt, index, p.integer());
      } else {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end after the bind.
        rc = sqlite3_bind_text(stmt, index, p.text().data(), static_cast<int>(p.text().size()),
                               SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) return lastError("bind");
    }
    return {};
  }

  Result<SqlRows> runLocked(const char* text, std::initializer_list<SqlParam> params) {
    auto stmt = prepared(text);
    if (!stmt) return stmt.error();
    if (auto st = bindAll(*stmt, params); !st) return st.error();
    SqlRows out;
    const int cols = sqlite3_column_count(*stmt);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
      auto& row = out.rows.emplace_back();
      for (int c = 0; c < cols; ++c) {
        if (sqlite3_column_type(*stmt, c) == SQLITE_NULL) {
          row.emplace_back();
          continue;
        }
        // Other types come back in text form, so integer 42 reads as "42" for SqlRows::integer;
        // the byte count is read after the text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, c));
        row.emplace_back(
            std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(*stmt, c))));
      }
    }
    // Rows already read are dropped, and the reset lets the cached statement run again.
    if (rc != SQLITE_DONE) {
      auto e = lastError("step");
      sqlite3_reset(*stmt);
      return e;
    }
    // sqlite3_changes counts the most recently completed INSERT, UPDATE or DELETE on this
    // connection.
    out.changed = sqlite3_changes(db_.get());
    sqlite3_reset(*stmt);
    return out;
  }

  Result<int> versionLocked() {
    auto r = runLocked(sql::kSchemaVersion, {});
    if (!r) return wrap("schema version", r.error());
    return static_cast<int>(r->integer(0, 0).value_or(0));
  }

  std::mutex mu_;
  std::unique_ptr<sqlite3, DbCloser> db_;
  // Declared after db_, so the statements are finalized before the handle closes.
  std::unordered_map<const char*, StmtPtr> stmts_;
};

}  // namespace

Result<std::shared_ptr<SqlConnection>> openSqliteConnection(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Owned before rc is checked: SQLite may hand back a handle even when opening fails, and it must
  // still be closed.
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) {
    return Error{"open " + file.string() + ": " +
                 (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))};
  }
  // Waits up to 5000 ms on another connection's lock, such as a second server's BEGIN IMMEDIATE,
  // before failing busy.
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
  return std::shared_ptr<SqlConnection>(std::make_shared<SqliteConnection>(std::move(db)));
}

}  // namespace velmor::server

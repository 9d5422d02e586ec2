/*
 * Opens a single SQLite connection in full-mutex mode, creates the schema and upgrades an early
 * contacts table before the connection is handed out. Each public statement method takes `mu_`,
 * builds its statement through `prepare`, which binds parameters by position, and finalizes it
 * before checking the result code. The error text is then read from the connection while the lock
 * is still held. `scalar` is built on `query`, and the statistics and maintenance methods are
 * built on `scalar`, `exec` and `insert`. Retention cutoffs come from `retentionCutoff`, which
 * counts calendar days in local time.
 */
#include "app/internal/db/database.h"

#include "app/internal/db/schema.h"
#include "common/files.h"

namespace velmor::db {

// Moves back by calendar days and keeps the time of day, and `mktime` normalises the out-of-range
// day. For example, 10 March 12:00 with days 30 gives tm_mday -20, which normalises to 8 February
// 12:00 in a non-leap year. A negative `days` moves the cutoff forward.
std::time_t retentionCutoff(int days, std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday -= days;
  tm.tm_isdst = -1;  // let mktime settle daylight saving for the earlier date
  return std::mktime(&tm);
}

namespace {

// Databases made before a device could be in the book under two labels get the new rule; one
// that has it already is not touched. Every row fits the new rule, since it is the looser one.
Status upgradeContactsUniqueness(sqlite3* handle) {
  // The check returns one row holding a boolean. If the step fails or yields no row, the table
  // counts as already upgraded, and no error is reported.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, kContactsUniqueByDeviceOnly, -1, &stmt, nullptr) != SQLITE_OK) {
    return Error{sqlite3_errmsg(handle)};
  }
  const bool old = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int64(stmt, 0) > 0;
  sqlite3_finalize(stmt);
  if (!old) return {};
  char* err = nullptr;
  if (sqlite3_exec(handle, contactsUniquenessUpgradeSql().c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(handle);
    sqlite3_free(err);
    // The script opens a transaction with BEGIN IMMEDIATE. When a later statement fails, that
    // transaction is still open, so it is rolled back and the old table is kept.
    if (!sqlite3_get_autocommit(handle)) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return Error{"upgrade book_contacts: " + msg};
  }
  return {};
}

}  // namespace

// The steps run in a fixed order: make the file private, open it, run the schema, then upgrade.
// Every failure after the open closes the handle, so nothing leaks.
Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path) {
  // The history is private like every other file of the data directory; SQLite would create the
  // file with the process umask. A failure here is left to SQLite's own open to report.
  (void)files::ensurePrivateFile(path);
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite leaves `handle` null only when it could not allocate the connection. Closing a null
    // handle is a no-op.
    std::string msg = handle ? sqlite3_errmsg(handle) : "out of memory";
    sqlite3_close(handle);
    return Error{"open sqlite: " + msg};
  }
  char* err = nullptr;
  // The schema runs first, so `book_contacts` exists before the upgrade inspects it. A table
  // created fresh here already has the two-column rule, so the check finds nothing to upgrade.
  if (sqlite3_exec(handle, schemaSql().c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(handle);
    sqlite3_free(err);
    sqlite3_close(handle);
    return Error{"migrate sqlite: " + msg};
  }
  if (auto upgraded = upgradeContactsUniqueness(handle); !upgraded) {
    sqlite3_close(handle);
    return wrap("migrate sqlite", upgraded.error());
  }
  // The constructor is private, so `std::make_shared` cannot reach it.
  return std::shared_ptr<Database>(new Database(handle));
}

Database::~Database() {
  // Every method finalizes its statements before returning, so no prepared statement keeps the
  // close from succeeding.
  sqlite3_close(db_);
}

Error Database::lastError() const {
  return Error{sqlite3_errmsg(db_)};
}

// The caller must hold `mu_` and finalize the returned statement. Parameters bind to placeholders
// 1, 2, ... in order. Text is bound with its explicit length and SQLITE_TRANSIENT, so SQLite keeps
// its own copy and embedded NUL bytes are preserved.
Result<sqlite3_stmt*> Database::prepare(const std::string& sql, const std::vector<Value>& params) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return lastError();
  for (size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i + 1);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            sqlite3_bind_null(stmt, idx);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            sqlite3_bind_int64(stmt, idx, v);
          } else {
            sqlite3_bind_text(stmt, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          }
        },
        params[i]);
  }
  return stmt;
}

// Only the first step runs. SQLITE_ROW is accepted, so a statement that returns rows also
// succeeds.
Result<int64_t> Database::exec(const std::string& sql, const std::vector<Value>& params) {
  std::lock_guard lock(mu_);
  auto stmt = prepare(sql, params);
  if (!stmt) return stmt.error();
  const int rc = sqlite3_step(*stmt);
  sqlite3_finalize(*stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return lastError();
  // The change count is read under the same lock, so it belongs to this statement.
  return static_cast<int64_t>(sqlite3_changes(db_));
}

Result<int64_t> Database::insert(const std::string& sql, const std::vector<Value>& params) {
  std::lock_guard lock(mu_);
  auto stmt = prepare(sql, params);
  if (!stmt) return stmt.error();
  const int rc = sqlite3_step(*stmt);
  sqlite3_finalize(*stmt);
  if (rc != SQLITE_DONE) return lastError();
  // The rowid is read before the lock is released, so an insert on another thread cannot replace
  // it.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
}

// `row` runs while `mu_` is held. Calling another method of this Database from inside it would
// deadlock, because `std::mutex` is not recursive.
Status Database::query(const std::string& sql, const std::vector<Value>& params,
                       const std::function<void(sqlite3_stmt*)>& row) {
  std::lock_guard lock(mu_);
  auto stmt = prepare(sql, params);
  if (!stmt) return stmt.error();
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) row(*stmt);
  sqlite3_finalize(*stmt);
  if (rc != SQLITE_DONE) return lastError();
  return {};
}

// The last row's first column wins. A query that returns no rows yields 0.
Result<int64_t> Database::scalar(const std::string& sql, const std::vector<Value>& params) {
  int64_t out = 0;
  auto st = query(sql, params, [&](sqlite3_stmt* s) { out = sqlite3_column_int64(s, 0); });
  if (!st) return st.error();
  return out;
}

CacheStats Database::cacheStats() {
  // A count that fails leaves its field at 0. `adCacheBytes` is not set here.
  CacheStats s;
  if (auto n = scalar("SELECT COUNT(*) FROM session_history")) s.sessionHistoryRows = *n;
  if (auto n = scalar("SELECT COUNT(*) FROM chat_messages")) s.chatHistoryRows = *n;
  if (auto n = scalar("SELECT COUNT(*) FROM book_contacts")) s.bookContacts = *n;
  return s;
}

UserStats Database::userStats() {
  UserStats s;
  if (auto n = scalar("SELECT COUNT(*) FROM book_contacts")) s.contactCount = *n;
  if (auto n = scalar("SELECT COUNT(*) FROM session_history")) s.sessionTotal = *n;
  if (auto n = scalar("SELECT COUNT(*) FROM session_history WHERE direction = 'outgoing'"))
    s.sessionOutgoing = *n;
  return s;
}

Result<int64_t> Database::clearSessionHistory() {
  return exec("DELETE FROM session_history");
}

Result<int64_t> Database::clearChatHistory() {
  return exec("DELETE FROM chat_messages");
}

Result<int64_t> Database::cleanupChat(int days, std::time_t now) {
  // The comparison is strict. For example, with days 7 and `now` on the 15th at 09:30, a message
  // stamped exactly the 8th at 09:30 is kept.
  return exec("DELETE FROM chat_messages WHERE ts < ?", {static_cast<int64_t>(retentionCutoff(days, now))});
}

Result<int64_t> Database::cleanupSessionHistory(int days, std::time_t now) {
  return exec("DELETE FROM session_history WHERE started_at < ?",
              {static_cast<int64_t>(retentionCutoff(days, now))});
}

Result<int64_t> Database::recordSessionStart(const std::string& peerDeviceId, const std::string& direction,
                                             std::time_t started) {
  // The returned rowid is the AUTOINCREMENT id that `recordSessionEnd` expects. A `direction`
  // other than 'outgoing' or 'incoming' fails the CHECK constraint.
  return insert("INSERT INTO session_history (peer_device_id, direction, started_at) VALUES (?, ?, ?)",
                {peerDeviceId, direction, static_cast<int64_t>(started)});
}

Status Database::recordSessionEnd(int64_t id, std::time_t ended) {
  // `ended` is bound twice, once for `ended_at` and once for the duration. MAX keeps the duration
  // at 0 when the clock went backwards. Because of `ended_at IS NULL`, a repeated call or an
  // unknown id changes no row and still succeeds.
  auto r = exec(
      "UPDATE session_history SET ended_at = ?, duration_sec = MAX(0, ? - started_at) WHERE id = ? AND "
      "ended_at IS NULL",
      {static_cast<int64_t>(ended), static_cast<int64_t>(ended), id});
  if (!r) return r.error();
  return {};
}

}  // namespace velmor::db

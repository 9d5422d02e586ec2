// "app.db": one SQLite connection for the whole process (every statement is serialised on it),
// the schema, and the maintenance operations of the settings and account pages.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace velmor::db {

using Value = std::variant<std::nullptr_t, int64_t, std::string>;

struct CacheStats {
  int64_t adCacheBytes = 0;
  int64_t sessionHistoryRows = 0;
  int64_t chatHistoryRows = 0;
  int64_t bookContacts = 0;
};

struct UserStats {
  int64_t contactCount = 0;
  int64_t sessionTotal = 0;
  int64_t sessionOutgoing = 0;
};

class Database {
 public:
  // Opens the file with SQLite's defaults and creates the schema; "open sqlite: %w", "migrate sqlite: %w".
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one statement with bound parameters; returns the number of rows changed.
  Result<int64_t> exec(const std::string& sql, const std::vector<Value>& params = {});
  // Runs a query and hands each row to `row` while the connection is held.
  Status query(const std::string& sql, const std::vector<Value>& params,
               const std::function<void(sqlite3_stmt*)>& row);
  // A single integer (for example a count); the error when the query fails.
  Result<int64_t> scalar(const std::string& sql, const std::vector<Value>& params = {});
  // Runs an INSERT and returns the new row's id.
  Result<int64_t> insert(const std::string& sql, const std::vector<Value>& params);

  CacheStats cacheStats();
  UserStats userStats();
  Result<int64_t> clearSessionHistory();
  Result<int64_t> clearChatHistory();

  // Deletes chat messages older than `days` calendar days before `now` (local time); the cutoff itself
  // survives.
  Result<int64_t> cleanupChat(int days, std::time_t now);
  Result<int64_t> cleanupSessionHistory(int days, std::time_t now);

  // One row per remote session: the start now, the end once known.
  Result<int64_t> recordSessionStart(const std::string& peerDeviceId, const std::string& direction,
                                     std::time_t started);
  Status recordSessionEnd(int64_t id, std::time_t ended);

 private:
  explicit Database(sqlite3* handle) : db_(handle) {}
  Result<sqlite3_stmt*> prepare(const std::string& sql, const std::vector<Value>& params);
  Error lastError() const;

  std::mutex mu_;
  sqlite3* db_;
};

// The cutoff of a retention of `days` calendar days, in Unix seconds, counted in local time.
std::time_t retentionCutoff(int days, std::time_t now);

}  // namespace velmor::db

// Assistant sessions, their messages and the devices' credit balances, on the server's database
// (SQLite or PostgreSQL, one schema: migrations.h). Safe to call from several threads; calls block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/sql_connection.h"

namespace velmor::server::ai {

struct AiSession {
  std::string id;
  std::string deviceId;  // the device that opened it, and the only one that may use it
  std::string os;
  std::string appVersion;
  std::string locale;
  std::string systemContext;
  int64_t createdAt = 0;
};

struct AiMessage {
  std::string id;
  std::string role;  // "user" or "assistant"
  std::string content;
  bool screenshot = false;  // the screenshot itself is not kept
  int64_t tokens = 0;       // charged for an answer
};

class AiStore {
 public:
  virtual ~AiStore() = default;
  AiStore() = default;
  AiStore(const AiStore&) = delete;
  AiStore& operator=(const AiStore&) = delete;

  virtual Status createSession(const AiSession& s) = 0;
  virtual Result<std::optional<AiSession>> session(std::string_view id) = 0;
  // Appends to the session's history.
  virtual Status addMessage(std::string_view sessionId, const AiMessage& m, int64_t nowUnix) = 0;
  // The newest `limit` messages, oldest first.
  virtual Result<std::vector<AiMessage>> history(std::string_view sessionId, int64_t limit) = 0;

  // The device's balance in tokens; a device seen for the first time starts with `initial`.
  virtual Result<int64_t> balance(std::string_view deviceId, int64_t initial) = 0;
  // Adds `tokens` (negative to charge) and returns the new balance; starts from `initial` as above.
  virtual Result<int64_t> addCredits(std::string_view deviceId, int64_t tokens, int64_t initial,
                                     int64_t nowUnix) = 0;
  // Whether a device of that ID has registered.
  virtual Result<bool> deviceExists(std::string_view deviceId) = 0;
};

// The store on the server's connection, migrated already.
std::unique_ptr<AiStore> makeAiStore(std::shared_ptr<SqlConnection> db);

}  // namespace velmor::server::ai

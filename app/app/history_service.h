// Session history, chat history and the statistics over them: the database side of the settings
// and account pages, and the one-shot clean-up that follows the retention settings.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app/late.h"
#include "app/bridge/catalogue.h"
#include "app/internal/chat/chat_store.h"
#include "app/internal/config/user_settings.h"
#include "app/internal/db/database.h"
#include "common/result.h"

namespace velmor {

class HistoryService {
 public:
  // Start-up hands over the database once it is open; until then the counts are zero and the
  // clearing operations fail.
  void attach(std::shared_ptr<db::Database> database);
  std::shared_ptr<db::Database> database() const { return database_.get(); }
  std::shared_ptr<chat::Store> chat() const { return chat_.get(); }

  // Old chat messages and session rows go, following the retention settings; 0 keeps everything.
  void cleanUp(const config::UserSettings& settings, std::time_t now);

  db::CacheStats cacheStats() const;
  db::UserStats userStats() const;
  Result<int64_t> clearSessionHistory();
  Result<int64_t> clearChatHistory();
  // The conversation with `peer`, the newest `limit` messages, oldest first.
  Result<nlohmann::json> chatHistory(const std::string& peer, int64_t limit);

 private:
  Late<db::Database> database_;
  Late<chat::Store> chat_;
};

void registerHistoryOperations(bridge::Catalogue& catalogue, HistoryService& history);

}  // namespace velmor

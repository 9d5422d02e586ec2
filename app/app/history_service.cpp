/*
 * Wraps the database and a chat store made from it for the history and statistics operations.
 * Every method reads the late-set slots on each call, so before attach the statistics come back
 * zeroed, the clearing calls fail with "db not ready" and chat history is an empty list.
 */
#include "app/app/history_service.h"

namespace velmor {
namespace {

constexpr const char* kDatabaseNotReady = "db not ready";

}  // namespace

void HistoryService::attach(std::shared_ptr<db::Database> database) {
  // The chat store is set before the database, so once database() returns it, chat() does as well.
  chat_.set(std::make_shared<chat::Store>(database));
  database_.set(std::move(database));
}

void HistoryService::cleanUp(const config::UserSettings& settings, std::time_t now) {
  auto db = database();
  if (!db) return;
  // Only positive retention days trigger a clean-up; the results are ignored, so a failed clean-up
  // goes unreported.
  if (settings.chatHistoryDays > 0) (void)db->cleanupChat(static_cast<int>(settings.chatHistoryDays), now);
  if (settings.sessionHistoryDays > 0)
    (void)db->cleanupSessionHistory(static_cast<int>(settings.sessionHistoryDays), now);
}

db::CacheStats HistoryService::cacheStats() const {
  auto db = database();
  return db ? db->cacheStats() : db::CacheStats{};
}

db::UserStats HistoryService::userStats() const {
  auto db = database();
  return db ? db->userStats() : db::UserStats{};
}

Result<int64_t> HistoryService::clearSessionHistory() {
  auto db = database();
  if (!db) return Error{kDatabaseNotReady};
  return db->clearSessionHistory();
}

Result<int64_t> HistoryService::clearChatHistory() {
  auto db = database();
  if (!db) return Error{kDatabaseNotReady};
  return db->clearChatHistory();
}

Result<nlohmann::json> HistoryService::chatHistory(const std::string& peer, int64_t limit) {
  nlohmann::json out = nlohmann::json::array();
  auto store = chat();
  // Without a chat store the answer is an empty list rather than an error.
  if (!store) return out;
  auto rows = store->history(peer, limit);
  if (!rows) return rows.error();
  // The rows are walked from the back, so the output array has the reverse of the store's order.
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) out.push_back(nlohmann::json(chat::toJson(*it)));
  return out;
}

namespace {

using bridge::Args;
using nlohmann::json;

json statsJson(const db::CacheStats& s) {
  return json{{"adCacheBytes", s.adCacheBytes},
              {"sessionHistoryRows", s.sessionHistoryRows},
              {"chatHistoryRows", s.chatHistoryRows},
              {"bookContacts", s.bookContacts}};
}

json statsJson(const db::UserStats& s) {
  return json{{"contactCount", s.contactCount},
              {"sessionTotal", s.sessionTotal},
              {"sessionOutgoing", s.sessionOutgoing}};
}

// Turns a row count into a bare JSON number, passing any error on.
Result<json> countResult(const Result<int64_t>& r) {
  if (!r) return r.error();
  return json(*r);
}

}  // namespace

void registerHistoryOperations(bridge::Catalogue& c, HistoryService& history) {
  c.add("GetCacheStats", [&history](const Args&) -> Result<json> { return statsJson(history.cacheStats()); });
  c.add("GetUserStats", [&history](const Args&) -> Result<json> { return statsJson(history.userStats()); });
  c.add("ClearSessionHistory",
        [&history](const Args&) -> Result<json> { return countResult(history.clearSessionHistory()); });
  c.add("ClearChatHistory",
        [&history](const Args&) -> Result<json> { return countResult(history.clearChatHistory()); });
  // Argument 0 is the peer, argument 1 the message limit.
  c.add("GetChatHistory",
        [&history](const Args& a) -> Result<json> { return history.chatHistory(a.text(0), a.integer(1)); });
}

}  // namespace velmor

// The catalogue of bound operations: names, argument order and JSON shapes the UI relies on.
#include "app/app/app.h"

namespace velmor {
namespace {

using bridge::Args;
using bridge::toResult;
using nlohmann::json;

json statsJson(const db::CacheStats& s) {
  return json{{"adCacheBytes", s.adCacheBytes},
              {"sessionHistoryRows", s.sessionHistoryRows},
              {"chatHistoryRows", s.chatHistoryRows},
              {"bookContacts", s.bookContacts}};
}

json statsJson(const db::UserStats& s) {
  return json{{"contactCount", s.contactCount}, {"sessionTotal", s.sessionTotal}, {"sessionOutgoing", s.sessionOutgoing}};
}

template <class T>
Result<json> countResult(const Result<T>& r) {
  if (!r) return r.error();
  return json(*r);
}

}  // namespace

void App::registerOperations(bridge::Catalogue& c) {
  c.add("GetDeviceID", [this](const Args&) -> Result<json> { return json(getDeviceID()); });
  c.add("ForceQuit", [this](const Args&) -> Result<json> {
    forceQuit();
    return json(nullptr);
  });
  c.add("GetUserSettings", [this](const Args&) -> Result<json> { return json(config::toJson(getUserSettings())); });
  c.add("UpdateUserSettings", [this](const Args& a) -> Result<json> {
    config::UserSettings s;
    if (!config::fromJson(a.object(0), s)) return Error{"invalid settings"};
    return toResult(updateUserSettings(std::move(s)));
  });
  c.add("GetConnectionConfig", [this](const Args&) -> Result<json> {
    auto [record, err] = getConnectionConfig();
    if (err) return *err;
    return json(config::toJson(record));
  });
  c.add("SaveConnectionConfig", [this](const Args& a) -> Result<json> {
    config::ConnectionConfig record;
    std::string err;
    if (!config::fromJson(a.object(0), record, &err)) return Error{"invalid connection config: " + err};
    return toResult(saveConnectionConfig(record));
  });
  c.add("GetCacheStats", [this](const Args&) -> Result<json> { return statsJson(getCacheStats()); });
  c.add("GetUserStats", [this](const Args&) -> Result<json> { return statsJson(getUserStats()); });
  c.add("ClearSessionHistory", [this](const Args&) -> Result<json> { return countResult(clearSessionHistory()); });
  c.add("ClearChatHistory", [this](const Args&) -> Result<json> { return countResult(clearChatHistory()); });
  // The sponsored video cache is not built; its operation answers as an empty cache.
  c.add("ClearAdCache", [](const Args&) -> Result<json> { return json(0); });
}

}  // namespace velmor

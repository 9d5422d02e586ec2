/*
 * Asks the configured server which devices are online with one JSON POST carrying this device's
 * bearer token and the presence timeout, then checks the reply's shape before copying its boolean
 * map.
 */
#include "app/internal/book/presence.h"

#include <nlohmann/json.hpp>

#include "app/internal/book/json_text.h"
#include "app/internal/rest/server_api.h"

namespace velmor::book {

Result<std::map<std::string, bool>> onlineStatus(const PresenceServer& server,
                                                 const std::vector<std::string>& ids, std::stop_token scope) {
  std::map<std::string, bool> online;
  // An empty ID list returns an empty map without contacting the server.
  if (ids.empty()) return online;
  const rest::ServerApi api(server.baseUrl, std::move(scope));
  auto reply = api.postJson("/api/device/online-status", nlohmann::json{{"device_ids", ids}}.dump(),
                            kPresenceTimeout, server.deviceToken);
  if (!reply) return reply.error();
  if (reply->status != 200) return Error{"online-status: status " + std::to_string(reply->status)};
  auto body = parseJson(reply->body);
  if (!body) return body.error();
  if (!body->is_object()) return Error{"online-status: the answer is not a JSON object"};
  auto map = body->find("online");
  // A missing or null online member yields an empty map, not an error.
  if (map == body->end() || map->is_null()) return online;
  if (!map->is_object()) return Error{"online-status: online is not an object"};
  for (const auto& [id, value] : map->items()) {
    // One non-boolean value fails the whole reply and discards the entries already copied.
    if (!value.is_boolean()) return Error{"online-status: online[" + jsonQuoted(id) + "] is not a boolean"};
    online[id] = value.get<bool>();
  }
  return online;
}

}  // namespace velmor::book

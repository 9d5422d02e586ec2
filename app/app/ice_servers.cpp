/*
 * Builds a session's ICE server list: one entry per configured STUN URL, plus a TURN entry fetched
 * from the server with the device token when both are known.
 */
#include "app/app/ice_servers.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/internal/rest/server_api.h"
#include "common/json_parse.h"
#include "common/log.h"

namespace velmor {

Result<ICEServerConfig> fetchTurnCredentials(const std::string& serverURL, const std::string& deviceToken,
                                             std::stop_token st) {
  rest::ServerApi api(serverURL, st);
  auto resp = api.get("/api/turn/credentials", std::chrono::seconds(5), deviceToken);
  if (!resp) return resp.error();
  // Any status other than 200 fails with only the status number, so the body stays out of the
  // error text.
  if (resp->status != 200) return Error{"turn credentials: status " + std::to_string(resp->status)};
  auto j = json::parseLimited(resp->body);
  if (j.is_discarded() || !j.is_object()) return Error{"turn credentials: invalid JSON"};
  try {
    // A conversion that throws on the parsed object is turned into an error here instead of
    // escaping.
    return j.get<ICEServerConfig>();
  } catch (const std::exception& e) {
    return Error{std::string("turn credentials: ") + e.what()};
  }
}

std::vector<ICEServerConfig> sessionIceServers(const std::vector<std::string>& stunUrls,
                                               const std::string& serverURL, const std::string& deviceToken,
                                               std::stop_token st) {
  std::vector<ICEServerConfig> servers;
  for (const auto& url : stunUrls) servers.push_back(ICEServerConfig{.urls = {url}});
  if (serverURL.empty() || deviceToken.empty()) return servers;
  if (auto turn = fetchTurnCredentials(serverURL, deviceToken, st)) {
    servers.push_back(*turn);
  } else {
    // A failed fetch is only logged at debug level; the STUN entries are still returned.
    log::debug("turn credentials unavailable", {{"err", turn.errorText()}});
  }
  return servers;
}

}  // namespace velmor

/*
 * Converts ICEServerConfig to and from JSON through nlohmann's to_json/from_json hooks, which json
 * conversions and get<ICEServerConfig>() pick up.
 */
#include "common/ice_server.h"

#include <nlohmann/json.hpp>

namespace velmor {

void to_json(nlohmann::json& j, const ICEServerConfig& s) {
  j = nlohmann::json::object();
  j["urls"] = s.urls;
  if (!s.username.empty()) j["username"] = s.username;
  if (!s.credential.empty()) j["credential"] = s.credential;
}

void from_json(const nlohmann::json& j, ICEServerConfig& s) {
  // Resetting first means absent keys give defaults, not values left over in s.
  s = ICEServerConfig{};
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "ICE server must be an object", &j);
  if (auto it = j.find("urls"); it != j.end() && !it->is_null()) {
    if (it->is_string()) {
      s.urls.push_back(it->get<std::string>());
    } else {
      // A value that is neither text nor a list of text makes get throw a type_error.
      s.urls = it->get<std::vector<std::string>>();
    }
  }
  if (auto it = j.find("username"); it != j.end() && !it->is_null()) s.username = it->get<std::string>();
  if (auto it = j.find("credential"); it != j.end() && !it->is_null()) s.credential = it->get<std::string>();
}

}  // namespace velmor

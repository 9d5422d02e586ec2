// The server connection record ("connection.json").
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::config {

struct ConnectionConfig {
  std::string mode;  // "auto", "direct", "proxy" or "hybrid"
  std::string proxyUrl;
  std::string proxyFingerprint;
  std::string mainUrl;
  std::vector<std::string> serverUrls;

  bool operator==(const ConnectionConfig&) const = default;
};

// Keys in file order; proxy_url, proxy_fingerprint and server_urls are left out when empty.
nlohmann::ordered_json toJson(const ConnectionConfig& c);
// Reads the stored values as they are (no completion); false when a value has the wrong type.
bool fromJson(const nlohmann::json& j, ConnectionConfig& out, std::string* err = nullptr);

}  // namespace velmor::config

// ICE server descriptions as the session and the UI exchange them, and their translation into the
// URIs that webrtcbin understands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::webrtc {

struct ICEServerConfig {
  std::vector<std::string> urls;  // "stun:host:port", "turn:host:port?transport=udp", "turns:..."
  std::string username;
  std::string credential;

  bool operator==(const ICEServerConfig&) const = default;
};

// JSON keys "urls", "username" and "credential"; the last two are left out when empty and read
// as empty when absent. A single URL given as text instead of a list is accepted on input, as
// browsers do.
void to_json(nlohmann::json& j, const ICEServerConfig& s);
void from_json(const nlohmann::json& j, ICEServerConfig& s);

// What webrtcbin is given: it takes one STUN server and any number of TURN servers, each TURN
// server as one URI with the credentials embedded.
struct IceUris {
  std::string stunServer;                // "stun://host:port", empty for none
  std::vector<std::string> turnServers;  // "turn://user:pass@host:port?transport=udp"
  std::vector<std::string> ignored;      // further STUN URLs, which webrtcbin cannot use
};

// Translates a session's ICE list. An empty list stands for one entry holding the first of
// `publicStunUrls` (none when that is empty too). Credentials are attached only when the entry has
// a user name; they are percent-encoded so that ':' and '@' survive. A URL that is neither STUN nor
// TURN fails with `invalid ICE server URL "<url>"`.
Result<IceUris> toIceUris(const std::vector<ICEServerConfig>& servers,
                          const std::vector<std::string>& publicStunUrls);

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string percentEncode(std::string_view text);

}  // namespace velmor::webrtc

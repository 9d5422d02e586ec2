// One ICE server as sessions, the server's TURN answer and the UI exchange it. The only ICE server
// type of the program: the data peer, the video streamer and webrtcbin's URI translation all take it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmor {

struct ICEServerConfig {
  std::vector<std::string> urls;  // "stun:host:port", "turn:host:port?transport=udp", "turns:..."
  std::string username;           // credentials are used only when this is set
  std::string credential;

  bool operator==(const ICEServerConfig&) const = default;
};

// JSON keys "urls", "username" and "credential"; the last two are left out when empty and read
// as empty when absent. A single URL given as text instead of a list is accepted on input, as
// browsers do.
void to_json(nlohmann::json& j, const ICEServerConfig& s);
void from_json(const nlohmann::json& j, ICEServerConfig& s);

}  // namespace velmor

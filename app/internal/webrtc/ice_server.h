// ICE server descriptions as the session and the UI exchange them, and their translation into the
// URIs that webrtcbin understands.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/gst/ice_uris.h"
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

// What webrtcbin is given: one STUN server and any number of TURN servers, each TURN server as one
// URI with the credentials embedded.
using IceUris = gst::IceUris;

// Translates a session's ICE list as gst::toIceUris does. An empty list stands for one entry
// holding the first of `publicStunUrls` (none when that is empty too).
Result<IceUris> toIceUris(const std::vector<ICEServerConfig>& servers,
                          const std::vector<std::string>& publicStunUrls);

}  // namespace velmor::webrtc

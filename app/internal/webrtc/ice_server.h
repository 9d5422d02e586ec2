// The translation of a session's ICE servers into the URIs that webrtcbin understands.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/gst/ice_uris.h"
#include "common/ice_server.h"
#include "common/result.h"

namespace velmor::webrtc {

using velmor::ICEServerConfig;

// What webrtcbin is given: one STUN server and any number of TURN servers, each TURN server as one
// URI with the credentials embedded.
using IceUris = gst::IceUris;

// Translates a session's ICE list as gst::toIceUris does. An empty list stands for one entry
// holding the first of `publicStunUrls` (none when that is empty too).
Result<IceUris> toIceUris(const std::vector<ICEServerConfig>& servers,
                          const std::vector<std::string>& publicStunUrls);

}  // namespace velmor::webrtc

// ICE server lists in the form webrtcbin takes: one STUN server URI and any number of TURN URIs
// with the credentials inside. Plain text work, so callers' public headers may include it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/ice_server.h"
#include "common/result.h"

namespace velmor::gst {

struct IceUris {
  std::string stunServer;                // "stun://host:port", empty for none
  std::vector<std::string> turnServers;  // "turn://user:pass@host:port?transport=udp"
  std::vector<std::string> ignored;      // STUN URLs after the first, which webrtcbin cannot use
};

// Both the ICE form ("stun:host") and the URI form ("stun://host") are read; a missing port becomes
// 3478, or 5349 for the secure schemes. libnice speaks plain STUN only, so a "stuns" URL is used as
// plain STUN rather than dropped. Credentials are percent-encoded so that ':' and '@' in them
// survive. An empty list gives no servers at all. A URL that is neither STUN nor TURN, or whose host
// part holds '@' or '/', fails with `invalid ICE server URL "<url>"`.
Result<IceUris> toIceUris(const std::vector<ICEServerConfig>& servers);

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string percentEncode(std::string_view text);

// The URI without the credentials before '@', for logs and error texts.
std::string withoutCredentials(const std::string& uri);

}  // namespace velmor::gst

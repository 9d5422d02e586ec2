// The ICE servers of GetICEConfig in the form webrtcbin takes: one STUN server URI and any number
// of TURN URIs with the credentials inside.
#pragma once

#include <string>
#include <vector>

#include "app/internal/videostream/video_streamer.h"
#include "common/result.h"

namespace velmor::videostream {

struct IceUris {
  std::string stunServer;                // "stun://host:port"; empty for none
  std::vector<std::string> turnServers;  // "turn://user:pass@host:port?transport=udp"
  std::vector<std::string> ignored;      // STUN URLs after the first, which webrtcbin cannot use
};

// An empty list gives no servers at all (host candidates only): no public server is ever added
// here. Credentials are percent-encoded so that ':' and '@' in them survive. A URL that is neither
// STUN nor TURN fails with "invalid ICE server URL \"<url>\"".
Result<IceUris> toIceUris(const std::vector<IceServer>& servers);

}  // namespace velmor::videostream

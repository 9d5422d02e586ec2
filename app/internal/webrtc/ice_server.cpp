/*
 * Translates the session's ICE list through gst::toIceUris; an empty list becomes one
 * credential-less entry holding the first public STUN URL.
 */
#include "app/internal/webrtc/ice_server.h"

namespace velmor::webrtc {

Result<IceUris> toIceUris(const std::vector<ICEServerConfig>& servers,
                          const std::vector<std::string>& publicStunUrls) {
  std::vector<ICEServerConfig> effective = servers;
  if (effective.empty() && !publicStunUrls.empty()) effective.push_back({{publicStunUrls.front()}, "", ""});
  return gst::toIceUris(effective);
}

}  // namespace velmor::webrtc

#include "app/internal/gst/webrtcbin_servers.h"

namespace velmor::gst {

std::vector<std::string> setIceServers(GstElement* webrtcbin, const IceUris& uris) {
  if (!uris.stunServer.empty()) g_object_set(webrtcbin, "stun-server", uris.stunServer.c_str(), nullptr);
  std::vector<std::string> refused;
  for (const auto& uri : uris.turnServers) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtcbin, "add-turn-server", uri.c_str(), &added);
    if (!added) refused.push_back(withoutCredentials(uri));
  }
  return refused;
}

}  // namespace velmor::gst

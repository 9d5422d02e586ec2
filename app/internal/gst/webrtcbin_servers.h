// Handing webrtcbin the STUN and TURN servers of an IceUris.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "app/internal/gst/ice_uris.h"

namespace velmor::gst {

// Sets the STUN server and adds every TURN server. Returns the TURN URIs webrtcbin refused, without
// their credentials; what a refusal means is the caller's choice.
std::vector<std::string> setIceServers(GstElement* webrtcbin, const IceUris& uris);

}  // namespace velmor::gst

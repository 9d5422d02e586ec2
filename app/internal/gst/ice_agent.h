// webrtcbin's libnice agent, set up before the first candidate is gathered.
#pragma once

#include <gst/gst.h>

#include "app/internal/gst/object_ref.h"
#include "common/result.h"

namespace velmor::gst {

struct IceAgentOptions {
  // libnice leaves loopback addresses out of its candidates; networks that only have loopback
  // (isolated tests) need them.
  bool addLoopbackCandidates = false;
  // Keepalives that expect an answer let libnice notice a peer that vanished without closing (the
  // component then fails).
  bool keepaliveConncheck = false;
};

// Turns UPnP off (port mappings would touch the LAN's router) and applies `options`. Returns the
// NiceAgent, for callers that act on it later. Fails when webrtcbin's ICE agent is not libnice's.
Result<Ref<GObject>> configureIceAgent(GstElement* webrtcbin, const IceAgentOptions& options);

}  // namespace velmor::gst

// A peer connection's state as webrtcbin and browsers report it. Free of GStreamer headers, so that
// the components' public headers can name it; webrtcbin_state.h reads it from webrtcbin.
#pragma once

namespace velmor::gst {

enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };

// "new", "connecting", "connected", "disconnected", "failed" or "closed", as browsers spell them.
const char* connectionStateName(PeerConnectionState s);

}  // namespace velmor::gst

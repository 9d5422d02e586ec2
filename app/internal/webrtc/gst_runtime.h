// The GStreamer set-up every peer needs. Private to this component.
#pragma once

#include "common/result.h"

namespace velmor::webrtc {

// Initialises GStreamer once per process and checks that webrtcbin and its ICE, DTLS and SCTP
// elements are installed.
Status initGStreamer();
// Loads the webrtcbin plugin and its libraries, and makes the process-wide DTLS certificate (an RSA
// key) that every webrtcbin in the process shares; otherwise both happen during the first
// connection. Requires initGStreamer().
Status preloadElements();

}  // namespace velmor::webrtc

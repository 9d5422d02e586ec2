/*
 * Maps each PeerConnectionState to the lower-case name browsers give it.
 */
#include "app/internal/gst/connection_state.h"

namespace velmor::gst {

const char* connectionStateName(PeerConnectionState s) {
  switch (s) {
    case PeerConnectionState::kNew:
      return "new";
    case PeerConnectionState::kConnecting:
      return "connecting";
    case PeerConnectionState::kConnected:
      return "connected";
    case PeerConnectionState::kDisconnected:
      return "disconnected";
    case PeerConnectionState::kFailed:
      return "failed";
    case PeerConnectionState::kClosed:
      return "closed";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer, which is
  // reported as "new".
  return "new";
}

}  // namespace velmor::gst

// How a session hands a signal from the other device to its Peer: an offer is applied and
// answered, an answer or a candidate is applied.
#pragma once

#include <string>
#include <string_view>

#include "app/internal/webrtc/peer.h"

namespace velmor::webrtc::testing {

inline Status applySignal(Peer& peer, std::string_view kind, const std::string& data) {
  if (kind == kOfferKind) {
    if (Status st = peer.setRemoteDescription(data); !st) return st;
    return peer.operatorCreateAnswer();
  }
  if (kind == kAnswerKind) return peer.setRemoteDescription(data);
  if (kind == kIceKind) return peer.addICECandidate(data);
  return Status::success();
}

}  // namespace velmor::webrtc::testing

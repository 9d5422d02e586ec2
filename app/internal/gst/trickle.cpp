#include "app/internal/gst/trickle.h"

#include <string>

#include "app/internal/gst/sdp.h"

namespace velmor::gst {

Result<unsigned> mediaSectionOfCandidate(const IceCandidate& c, std::string_view remoteSdp) {
  unsigned mline = 0;
  if (c.sdpMLineIndex) {
    mline = *c.sdpMLineIndex;
  } else if (c.sdpMid) {
    auto found = mediaSectionOfMid(remoteSdp, *c.sdpMid);
    if (!found) return Error{"ice candidate for unknown sdpMid \"" + *c.sdpMid + "\""};
    mline = *found;
  } else {
    return Error{"ice candidate has neither sdpMid nor sdpMLineIndex"};
  }
  if (mline >= mediaSectionCount(remoteSdp)) {
    return Error{"ice candidate for media section " + std::to_string(mline) + ", which does not exist"};
  }
  return mline;
}

IceCandidate localCandidate(unsigned mline, std::string_view candidate, std::string_view localSdp) {
  IceCandidate c;
  c.candidate = std::string(candidate.starts_with("a=") ? candidate.substr(2) : candidate);
  c.sdpMLineIndex = static_cast<uint16_t>(mline);
  c.sdpMid = midOfMediaSection(localSdp, mline);
  c.usernameFragment = ufragOfCandidate(c.candidate);
  if (!c.usernameFragment) c.usernameFragment = iceUfragOfMediaSection(localSdp, mline);
  return c;
}

}  // namespace velmor::gst

// The browser's JSON forms of the WebRTC signals, as RTCSessionDescription and RTCIceCandidate
// give them from toJSON(): a session description {"type","sdp"} and a candidate {"candidate",
// "sdpMid","sdpMLineIndex","usernameFragment"}. Plain text work; callers add their own error
// prefix and narrow the accepted types where they need to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::gst {

struct SessionDescription {
  std::string type;  // "offer", "answer", "pranswer" or "rollback"
  std::string sdp;
};

struct IceCandidate {
  std::string candidate;  // "candidate:..." without "a="; empty marks the end of candidates
  std::optional<std::string> sdpMid;
  std::optional<uint16_t> sdpMLineIndex;
  std::optional<std::string> usernameFragment;
};

std::string encodeSessionDescription(const SessionDescription& d);
// Fails unless the text is an object whose "type" is one of the four and whose "sdp" is text; a
// rollback carries no SDP, so there an absent or null "sdp" reads as empty.
Result<SessionDescription> decodeSessionDescription(std::string_view json);

// Writes all four keys, null for what is not known.
std::string encodeCandidate(const IceCandidate& c);
// An absent or null key reads as not known, an absent or null candidate as the end of candidates.
// A leading "a=" is dropped. Fails for a key of the wrong type, an sdpMLineIndex outside 0..65535,
// or a candidate that is not a "candidate:" line with a type.
Result<IceCandidate> decodeCandidate(std::string_view json);

}  // namespace velmor::gst

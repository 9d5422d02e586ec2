// The browser's JSON forms of the video signals: a session description {"type","sdp"} and an ICE
// candidate {"candidate","sdpMid","sdpMLineIndex","usernameFragment"}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::videostream {

struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sdp;
};

struct IceCandidate {
  std::string candidate;  // "candidate:..." without "a="; empty marks the end of candidates
  std::optional<std::string> sdpMid;
  std::optional<unsigned> sdpMLineIndex;
};

std::string encodeDescription(const SessionDescription& d);
// Fails unless the text is an object with a text "sdp" and a "type" of "offer" or "answer".
Result<SessionDescription> decodeDescription(std::string_view json);

// Writes "candidate", "sdpMid" and "sdpMLineIndex" (the mid only when known).
std::string encodeCandidate(const IceCandidate& c);
// Accepts "a=candidate:..." as well; "usernameFragment" is read past. An absent or null candidate
// reads as the end of candidates.
Result<IceCandidate> decodeCandidate(std::string_view json);

}  // namespace velmor::videostream

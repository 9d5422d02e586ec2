// The standard WebRTC JSON forms of the signals a peer exchanges: the session description
// {"type","sdp"} and the candidate initialisation {"candidate","sdpMid","sdpMLineIndex",
// "usernameFragment"}, plus the few SDP look-ups needed to fill and read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::webrtc {

struct SessionDescription {
  std::string type;  // "offer", "answer", "pranswer" or "rollback"
  std::string sdp;
};

struct CandidateInit {
  std::string candidate;  // "candidate:..." without "a="; empty marks the end of candidates
  std::optional<std::string> sdpMid;
  std::optional<uint16_t> sdpMLineIndex;
  std::optional<std::string> usernameFragment;
};

std::string encodeSessionDescription(const SessionDescription& d);
// Fails when the text is not a JSON object, a key has the wrong type or the type is unknown.
// The error carries the cause only; callers add their own prefix.
Result<SessionDescription> decodeSessionDescription(std::string_view json);

std::string encodeCandidate(const CandidateInit& c);
Result<CandidateInit> decodeCandidate(std::string_view json);

// SDP look-ups (by text, both line endings accepted). A media section is counted from 0 in the
// order of its "m=" lines.
std::optional<std::string> midOfMediaSection(std::string_view sdp, unsigned index);
std::optional<unsigned> mediaSectionOfMid(std::string_view sdp, std::string_view mid);
// The section's "a=ice-ufrag", falling back to the session-level one.
std::optional<std::string> iceUfragOfMediaSection(std::string_view sdp, unsigned index);
// The "ufrag" extension attribute of a candidate line, when present.
std::optional<std::string> ufragOfCandidate(std::string_view candidate);

}  // namespace velmor::webrtc

// Look-ups in SDP text that the signalling around webrtcbin needs, without parsing the whole
// message. webrtcbin writes "\r\n" line endings, hand-written and some peers' SDP bare "\n"; both
// are read. Media sections are counted from 0 in the order of their "m=" lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::gst {

// The SDP's lines without their endings.
std::vector<std::string_view> sdpLines(std::string_view sdp);
// The lines of each media section, its "m=" line first; session-level lines belong to none.
std::vector<std::vector<std::string_view>> mediaSections(std::string_view sdp);
unsigned mediaSectionCount(std::string_view sdp);

// The section's first "a=mid".
std::optional<std::string> midOfMediaSection(std::string_view sdp, unsigned index);
std::optional<unsigned> mediaSectionOfMid(std::string_view sdp, std::string_view mid);
// The section's "a=ice-ufrag", falling back to the session-level one.
std::optional<std::string> iceUfragOfMediaSection(std::string_view sdp, unsigned index);
// The "ufrag" extension attribute of a candidate line, when present.
std::optional<std::string> ufragOfCandidate(std::string_view candidate);

}  // namespace velmor::gst

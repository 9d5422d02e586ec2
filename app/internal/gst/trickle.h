// Trickled candidates between their JSON form and what webrtcbin takes and gives: a media section
// index with the candidate text. Plain text work on the descriptions already exchanged.
#pragma once

#include <string_view>

#include "app/internal/gst/signal_json.h"
#include "common/result.h"

namespace velmor::gst {

// The media section of `remoteSdp` a remote candidate is for: its sdpMLineIndex when given, else the
// section of its sdpMid. Fails when it names neither or a section the description does not have.
Result<unsigned> mediaSectionOfCandidate(const IceCandidate& c, std::string_view remoteSdp);

// A local candidate from webrtcbin's "on-ice-candidate" in the form peers expect, with the mid and
// ICE username fragment of its section in `localSdp`; peers use the latter to tell ICE restarts apart.
IceCandidate localCandidate(unsigned mline, std::string_view candidate, std::string_view localSdp);

}  // namespace velmor::gst

// Which codecs the offer carries and which one the viewer's answer picked. Both codecs go into the
// one offer (H.264 and VP8 with fixed payload types) and the answer decides: a browser cannot take
// a second offer with new DTLS credentials on the same connection, so rebuilding and offering again
// is not an option.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/videostream/video_streamer.h"
#include "common/result.h"

namespace velmor::videostream {

struct OfferedCodec {
  VideoCodec codec;
  int payloadType;

  bool operator==(const OfferedCodec&) const = default;
};

inline constexpr int kH264PayloadType = 96;
inline constexpr int kVP8PayloadType = 97;

// "H264" or "VP8", as in the SDP's rtpmap and the RTP caps' encoding-name.
const char* encodingName(VideoCodec codec);

// The preference list without repeats, each with its payload type; an empty list means H.264 then VP8.
std::vector<OfferedCodec> offeredCodecs(const std::vector<VideoCodec>& preference);

// The transceiver's codec preferences as caps text, one structure per codec in order. H.264 is
// offered as constrained baseline level 4.0 with packetization mode 1: webrtcbin hands the offered
// level to the encoder as its limit, and 1080p30 needs 4.0 (browsers answer 3.1 with
// level-asymmetry-allowed, and decode the higher level in practice).
std::string offerCapsText(const std::vector<OfferedCodec>& offered, uint32_t ssrc);

// The first format of the answer's video section that is one of ours with the same codec behind
// the same payload type. Fails when the section was rejected (port 0), is inactive, or accepts
// none of the offered codecs.
Result<OfferedCodec> chooseFromAnswer(std::string_view answerSdp, const std::vector<OfferedCodec>& offered);

}  // namespace velmor::videostream

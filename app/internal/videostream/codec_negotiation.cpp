/*
 * Decides which video codecs an offer lists and which one the viewer's SDP answer chose.
 * offeredCodecs fixes the order and payload types, offerCapsText turns that list into the caps
 * string used for the offer, and chooseFromAnswer reads the answer's first video media section. It
 * returns the first answered format whose payload type and rtpmap name both match an offered
 * entry.
 */
#include "app/internal/videostream/codec_negotiation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "app/internal/gst/sdp.h"

namespace velmor::videostream {
namespace {

// Splits on spaces only; runs of spaces give no empty words, and tabs stay inside words. Example
// "video 9 UDP/TLS/RTP/SAVPF 96 97" gives five words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Only text that is wholly a decimal int converts: "96" gives 96, while "96a" or "" give nothing,
// so the caller skips such formats.
std::optional<int> toInt(std::string_view text) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// SDP encoding names are compared without regard to case, so "h264" in an answer matches "H264".
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The encoding name that "a=rtpmap:<pt> <name>/<rate>" gives the payload type, if any.
std::optional<std::string_view> rtpmapName(const std::vector<std::string_view>& section, int pt) {
  // The trailing space stops payload type 9 from matching "a=rtpmap:96 ..."; from "a=rtpmap:96
  // H264/90000" the name is "H264".
  const std::string prefix = "a=rtpmap:" + std::to_string(pt) + " ";
  for (std::string_view line : section) {
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
  }
  return std::nullopt;
}

// Used only in the error text, e.g. "H264, VP8".
std::string offeredNames(const std::vector<OfferedCodec>& offered) {
  std::string out;
  for (const auto& o : offered) {
    if (!out.empty()) out += ", ";
    out += encodingName(o.codec);
  }
  return out;
}

}  // namespace

const char* encodingName(VideoCodec codec) {
  // Every value other than kH264 is named "VP8".
  return codec == VideoCodec::kH264 ? "H264" : "VP8";
}

std::vector<OfferedCodec> offeredCodecs(const std::vector<VideoCodec>& preference) {
  const std::vector<VideoCodec> order =
      preference.empty() ? std::vector<VideoCodec>{VideoCodec::kH264, VideoCodec::kVP8} : preference;
  std::vector<OfferedCodec> out;
  for (VideoCodec c : order) {
    // Repeats are dropped and the first position kept: {VP8, H264, VP8} gives VP8/97 then H264/96.
    if (std::any_of(out.begin(), out.end(), [&](const OfferedCodec& o) { return o.codec == c; })) continue;
    out.push_back({c, c == VideoCodec::kH264 ? kH264PayloadType : kVP8PayloadType});
  }
  return out;
}

std::string offerCapsText(const std::vector<OfferedCodec>& offered, uint32_t ssrc) {
  std::string caps;
  for (const auto& o : offered) {
    if (!caps.empty()) caps += "; ";
    // Each codec is its own caps structure joined by "; ", giving a caps list in preference order.
    caps += "application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)";
    caps += encodingName(o.codec);
    caps += ", payload=(int)" + std::to_string(o.payloadType);
    if (o.codec == VideoCodec::kH264) {
      caps +=
          ", packetization-mode=(string)1, profile-level-id=(string)42e028, "
          "level-asymmetry-allowed=(string)1";
    }
    // PLI and FIR are how a viewer that lost a picture asks for a keyframe; rtpbin turns them into
    // force-key-unit events towards the encoder.
    caps += ", rtcp-fb-nack-pli=(boolean)true, rtcp-fb-ccm-fir=(boolean)true";
    // The same ssrc goes into every structure, since the one transceiver sends whichever codec is
    // chosen.
    caps += ", ssrc=(uint)" + std::to_string(ssrc);
  }
  return caps;
}

Result<OfferedCodec> chooseFromAnswer(std::string_view answerSdp, const std::vector<OfferedCodec>& offered) {
  for (const auto& section : gst::mediaSections(answerSdp)) {
    // The first line of a section is its "m=" line; dropping "m=" leaves media, port, protocol,
    // then the formats.
    const auto m = words(section.front().substr(2));  // media port proto fmt...
    // Non-video and short m-lines are skipped; the first video section decides, because every path
    // after this returns.
    if (m.size() < 3 || m[0] != "video") continue;
    // Port 0 in an answer rejects that media section.
    if (m[1] == "0") return Error{"the viewer rejected the video section"};
    for (std::string_view line : section) {
      // Seen from the viewer's side, both directions mean it will not receive the video.
      if (line == "a=inactive" || line == "a=sendonly") {
        return Error{"the viewer does not receive video (" + std::string(line.substr(2)) + ")"};
      }
    }
    // Formats are tried in the answer's order, so the viewer's preference wins over ours.
    for (size_t i = 3; i < m.size(); ++i) {
      auto pt = toInt(m[i]);
      if (!pt) continue;
      auto name = rtpmapName(section, *pt);
      if (!name) continue;
      for (const auto& o : offered) {
        // Number and name must both match: an answer mapping 96 to VP8 does not select the H264
        // entry at 96.
        if (o.payloadType == *pt && equalsIgnoreCase(*name, encodingName(o.codec))) return o;
      }
    }
    return Error{"the viewer accepts none of the offered video codecs (" + offeredNames(offered) + ")"};
  }
  return Error{"the answer has no video section"};
}

}  // namespace velmor::videostream

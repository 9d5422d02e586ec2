// SDP look-ups by text, on the data peer's and the video streamer's kinds of SDP, each with both
// line endings.
#include "app/internal/gst/sdp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor::gst {
namespace {

// A data peer's description: an audio and a data section, the ufrag at both levels.
constexpr const char* kDataSdp =
    "v=0\r\n"
    "o=- 1 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=ice-ufrag:sessionufrag\r\n"
    "a=group:BUNDLE 0 data1\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=mid:0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=ice-ufrag:dataufrag\r\n"
    "a=mid:data1\r\n";

// A video description, with no ufrag at all.
constexpr const char* kVideoSdp =
    "v=0\r\nm=video 9 X 96\r\na=mid:video0\r\nm=application 9 Y z\r\na=mid:1\r\n";

std::string withBareNewlines(std::string sdp) {
  for (auto at = sdp.find("\r\n"); at != std::string::npos; at = sdp.find("\r\n", at)) sdp.erase(at, 1);
  return sdp;
}

struct SdpCase {
  const char* name;
  std::string sdp;
  std::vector<std::optional<std::string>> mids;    // of sections 0, 1, 2
  std::vector<std::optional<std::string>> ufrags;  // of sections 0, 1, 2
};

class SdpLookups : public ::testing::TestWithParam<SdpCase> {};

TEST_P(SdpLookups, FindMidsAndUfragsBySectionAndBack) {
  const auto& c = GetParam();
  EXPECT_EQ(mediaSectionCount(c.sdp), 2u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(midOfMediaSection(c.sdp, i), c.mids[i]) << "section " << i;
    EXPECT_EQ(iceUfragOfMediaSection(c.sdp, i), c.ufrags[i]) << "section " << i;
    if (c.mids[i]) {
      EXPECT_EQ(mediaSectionOfMid(c.sdp, *c.mids[i]), i);
    }
  }
  EXPECT_EQ(mediaSectionOfMid(c.sdp, "nope"), std::nullopt);
}

// The session-level ufrag stands for sections without their own, and for sections not there.
INSTANTIATE_TEST_SUITE_P(Cases, SdpLookups,
                         ::testing::Values(SdpCase{"Data",
                                                   kDataSdp,
                                                   {"0", "data1", std::nullopt},
                                                   {"sessionufrag", "dataufrag", "sessionufrag"}},
                                           SdpCase{"DataBareNewlines",
                                                   withBareNewlines(kDataSdp),
                                                   {"0", "data1", std::nullopt},
                                                   {"sessionufrag", "dataufrag", "sessionufrag"}},
                                           SdpCase{"Video",
                                                   kVideoSdp,
                                                   {"video0", "1", std::nullopt},
                                                   {std::nullopt, std::nullopt, std::nullopt}},
                                           SdpCase{"VideoBareNewlines",
                                                   withBareNewlines(kVideoSdp),
                                                   {"video0", "1", std::nullopt},
                                                   {std::nullopt, std::nullopt, std::nullopt}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdpSections, SplitAtEachMediaLineAndLeaveTheSessionLevelOut) {
  const auto sections = mediaSections(kVideoSdp);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], (std::vector<std::string_view>{"m=video 9 X 96", "a=mid:video0"}));
  EXPECT_EQ(sections[1], (std::vector<std::string_view>{"m=application 9 Y z", "a=mid:1"}));
  EXPECT_EQ(sdpLines("v=0\r\ns=-\nt=0 0"), (std::vector<std::string_view>{"v=0", "s=-", "t=0 0"}));
  EXPECT_EQ(mediaSectionCount("v=0\r\n"), 0u);
  EXPECT_EQ(mediaSectionCount(""), 0u);
  // Only a line that starts with "m=" opens a section.
  EXPECT_EQ(mediaSectionCount("v=0\r\na=x m=video\r\nm=video 9 X 96\r\n"), 1u);
}

TEST(CandidateUfrag, ReadsTheExtensionAttributeOnly) {
  EXPECT_EQ(
      ufragOfCandidate("candidate:1 1 udp 1 10.0.0.1 5000 typ host generation 0 ufrag Xy9 network-id 1"),
      "Xy9");
  EXPECT_EQ(ufragOfCandidate("candidate:1 1 udp 1 10.0.0.1 5000 typ host"), std::nullopt);
}

}  // namespace
}  // namespace velmor::gst

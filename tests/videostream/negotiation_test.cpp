// Pure pieces of the video path: the codecs offered and the one chosen from an answer.
#include <gtest/gtest.h>

#include "app/internal/videostream/codec_negotiation.h"

namespace velmor::videostream {
namespace {

// The default offer: H264 on payload type 96, VP8 on 97.
const std::vector<OfferedCodec> kBoth{{VideoCodec::kH264, 96}, {VideoCodec::kVP8, 97}};

// Builds a minimal answer whose rtpmap lines map 96, 97, 98 and 45 to H264, VP8, VP9 and AV1. The
// given m-line decides which payload types the viewer keeps and in what order, and extra is
// appended at the end.
std::string answerWith(const std::string& mline, const std::string& extra = "") {
  return "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0\r\n" + mline +
         "\r\na=mid:video0\r\na=recvonly\r\na=rtpmap:96 H264/90000\r\na=rtpmap:97 VP8/90000\r\n"
         "a=rtpmap:98 VP9/90000\r\na=rtpmap:45 AV1/90000\r\n" +
         extra;
}

struct ChoiceCase {
  const char* name;
  std::string sdp;
  std::vector<OfferedCodec> offered;
  // When chosen is empty, the case expects the error text instead.
  std::optional<OfferedCodec> chosen;
  std::string error;
};

class ChooseFromAnswer : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseFromAnswer, PicksTheFirstOfferedCodecTheViewerAccepts) {
  const auto& c = GetParam();
  // Only the chosen codec and payload type, or the exact error text, are compared.
  auto got = chooseFromAnswer(c.sdp, c.offered);
  if (c.chosen) {
    ASSERT_TRUE(got) << got.errorText();
    EXPECT_EQ(*got, *c.chosen);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.errorText(), c.error);
  }
}

// The order of payload types in the answer's m-line decides: 97 before 96 gives VP8. A payload
// type counts only when the answer maps it to our codec's name, matched without regard to case and
// with bare newlines allowed. Port 0, a=inactive and a missing video section each give their own
// error, and the no-common-codec error lists only the codecs actually offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseFromAnswer,
    ::testing::Values(
        ChoiceCase{"H264First", answerWith("m=video 9 UDP/TLS/RTP/SAVPF 96 97"), kBoth,
                   OfferedCodec{VideoCodec::kH264, 96}, ""},
        ChoiceCase{"AnswerOrderWins", answerWith("m=video 9 UDP/TLS/RTP/SAVPF 97 96"), kBoth,
                   OfferedCodec{VideoCodec::kVP8, 97}, ""},
        ChoiceCase{"OnlyVp8Left", answerWith("m=video 9 UDP/TLS/RTP/SAVPF 98 97"), kBoth,
                   OfferedCodec{VideoCodec::kVP8, 97}, ""},
        ChoiceCase{"PayloadTypeOfAnotherCodecIsNotOurs",
                   "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP9/90000\r\n", kBoth, std::nullopt,
                   "the viewer accepts none of the offered video codecs (H264, VP8)"},
        ChoiceCase{"NoCommonCodec", answerWith("m=video 9 UDP/TLS/RTP/SAVPF 98 45"), kBoth, std::nullopt,
                   "the viewer accepts none of the offered video codecs (H264, VP8)"},
        ChoiceCase{"H264NotOffered",
                   answerWith("m=video 9 UDP/TLS/RTP/SAVPF 96"),
                   {{VideoCodec::kVP8, 97}},
                   std::nullopt,
                   "the viewer accepts none of the offered video codecs (VP8)"},
        ChoiceCase{"Rejected", answerWith("m=video 0 UDP/TLS/RTP/SAVPF 96"), kBoth, std::nullopt,
                   "the viewer rejected the video section"},
        ChoiceCase{"Inactive", "v=0\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=inactive\na=rtpmap:96 H264/90000\n",
                   kBoth, std::nullopt, "the viewer does not receive video (inactive)"},
        ChoiceCase{"LowerCaseNameAndBareNewlines",
                   "v=0\nm=video 9 UDP/TLS/RTP/SAVPF 97\na=rtpmap:97 vp8/90000\n", kBoth,
                   OfferedCodec{VideoCodec::kVP8, 97}, ""},
        ChoiceCase{"NoVideo", "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", kBoth,
                   std::nullopt, "the answer has no video section"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfferedCodecs, KeepsPreferenceOrderWithoutRepeats) {
  // An empty preference gives the default offer. Repeats keep their first place, and each codec
  // keeps its payload type (VP8 stays 97 even when listed first). The caps text follows that order
  // and carries H264's profile, packetization mode and the given SSRC.
  EXPECT_EQ(offeredCodecs({}), kBoth);
  EXPECT_EQ(offeredCodecs({VideoCodec::kVP8, VideoCodec::kH264, VideoCodec::kVP8}),
            (std::vector<OfferedCodec>{{VideoCodec::kVP8, 97}, {VideoCodec::kH264, 96}}));
  const std::string caps = offerCapsText(offeredCodecs({VideoCodec::kVP8, VideoCodec::kH264}), 1234);
  EXPECT_LT(caps.find("VP8"), caps.find("H264"));
  EXPECT_NE(caps.find("profile-level-id=(string)42e028"), std::string::npos);
  EXPECT_NE(caps.find("packetization-mode=(string)1"), std::string::npos);
  EXPECT_NE(caps.find("ssrc=(uint)1234"), std::string::npos);
}

}  // namespace
}  // namespace velmor::videostream

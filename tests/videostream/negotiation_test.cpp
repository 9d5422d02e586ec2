// Pure pieces of the video path: codec choice from an answer and the signal JSON forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/internal/videostream/codec_negotiation.h"
#include "app/internal/videostream/signal_json.h"

namespace velmor::videostream {
namespace {

const std::vector<OfferedCodec> kBoth{{VideoCodec::kH264, 96}, {VideoCodec::kVP8, 97}};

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
  std::optional<OfferedCodec> chosen;
  std::string error;
};

class ChooseFromAnswer : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseFromAnswer, PicksTheFirstOfferedCodecTheViewerAccepts) {
  const auto& c = GetParam();
  auto got = chooseFromAnswer(c.sdp, c.offered);
  if (c.chosen) {
    ASSERT_TRUE(got) << got.errorText();
    EXPECT_EQ(*got, *c.chosen);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.errorText(), c.error);
  }
}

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
  EXPECT_EQ(offeredCodecs({}), kBoth);
  EXPECT_EQ(offeredCodecs({VideoCodec::kVP8, VideoCodec::kH264, VideoCodec::kVP8}),
            (std::vector<OfferedCodec>{{VideoCodec::kVP8, 97}, {VideoCodec::kH264, 96}}));
  const std::string caps = offerCapsText(offeredCodecs({VideoCodec::kVP8, VideoCodec::kH264}), 1234);
  EXPECT_LT(caps.find("VP8"), caps.find("H264"));
  EXPECT_NE(caps.find("profile-level-id=(string)42e028"), std::string::npos);
  EXPECT_NE(caps.find("packetization-mode=(string)1"), std::string::npos);
  EXPECT_NE(caps.find("ssrc=(uint)1234"), std::string::npos);
}

TEST(SdpLookups, FindMidsBySectionAndBack) {
  const std::string sdp = "v=0\r\nm=video 9 X 96\r\na=mid:video0\r\nm=application 9 Y z\r\na=mid:1\r\n";
  EXPECT_EQ(midOfMediaSection(sdp, 0), "video0");
  EXPECT_EQ(midOfMediaSection(sdp, 1), "1");
  EXPECT_EQ(midOfMediaSection(sdp, 2), std::nullopt);
  EXPECT_EQ(mediaSectionOfMid(sdp, "1"), 1u);
  EXPECT_EQ(mediaSectionOfMid(sdp, "nope"), std::nullopt);
  EXPECT_EQ(mediaSectionCount(sdp), 2u);
}

TEST(SignalJson, BrowserCandidateFormsDecode) {
  auto c = decodeCandidate(
      R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"abcd"})");
  ASSERT_TRUE(c) << c.errorText();
  EXPECT_EQ(c->candidate, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host");
  EXPECT_EQ(c->sdpMid, "0");
  EXPECT_EQ(c->sdpMLineIndex, 0u);

  auto prefixed = decodeCandidate(R"({"candidate":"a=candidate:2 1 udp 1 ::1 9 typ host","sdpMid":null})");
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->candidate, "candidate:2 1 udp 1 ::1 9 typ host");
  EXPECT_FALSE(prefixed->sdpMid);

  auto end = decodeCandidate(R"({"candidate":"","sdpMid":"0","sdpMLineIndex":0})");
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->candidate.empty());

  for (const char* bad : {"[]", "not json", R"({"candidate":5})", R"({"candidate":"host 1 2"})",
                          R"({"candidate":"candidate:1","sdpMLineIndex":-1})"}) {
    EXPECT_FALSE(decodeCandidate(bad)) << bad;
  }
  const std::string encoded = encodeCandidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", "video0", 0});
  EXPECT_EQ(
      nlohmann::json::parse(encoded),
      nlohmann::json::parse(
          R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":"video0","sdpMLineIndex":0})"));
}

TEST(SignalJson, SessionDescriptions) {
  auto d = decodeDescription(R"({"type":"answer","sdp":"v=0\r\n"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, "answer");
  EXPECT_EQ(d->sdp, "v=0\r\n");
  EXPECT_EQ(decodeDescription(R"({"type":"pranswer","sdp":""})").errorText(),
            "unsupported session description type \"pranswer\"");
  EXPECT_EQ(decodeDescription(R"({"type":"answer"})").errorText(), "session description has no sdp");
  EXPECT_EQ(decodeDescription("{").errorText(), "not a JSON object");
  EXPECT_EQ(nlohmann::json::parse(encodeDescription({"offer", "v=0"})),
            nlohmann::json::parse(R"({"type":"offer","sdp":"v=0"})"));
}

}  // namespace
}  // namespace velmor::videostream

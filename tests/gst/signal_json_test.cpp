// The browser's JSON forms of session descriptions and candidates, as both the data peer and the
// video streamer read and write them.
#include "app/internal/gst/signal_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmor::gst {
namespace {

TEST(SessionDescriptionJson, EncodesTypeThenSdpAndRoundTrips) {
  const std::string json = encodeSessionDescription({"offer", "v=0\r\n"});
  EXPECT_EQ(json, R"({"type":"offer","sdp":"v=0\r\n"})");
  auto d = decodeSessionDescription(json);
  ASSERT_TRUE(d) << d.errorText();
  EXPECT_EQ(d->type, "offer");
  EXPECT_EQ(d->sdp, "v=0\r\n");
}

struct DescriptionCase {
  const char* json;
  std::optional<SessionDescription> decoded;  // nullopt: refused with `error`
  std::string error;
};

TEST(SessionDescriptionJson, DecodesEveryTypeAndRefusesWhatIsNotADescription) {
  const DescriptionCase cases[] = {
      {R"({"type":"answer","sdp":"v=0\r\n"})", SessionDescription{"answer", "v=0\r\n"}, ""},
      {R"({"type":"offer","sdp":"v=0"})", SessionDescription{"offer", "v=0"}, ""},
      // Each caller narrows the types itself: the streamer takes answers only.
      {R"({"type":"pranswer","sdp":""})", SessionDescription{"pranswer", ""}, ""},
      {R"({"type":"rollback"})", SessionDescription{"rollback", ""}, ""},
      {R"({"type":"rollback","sdp":null})", SessionDescription{"rollback", ""}, ""},
      {"", std::nullopt, "not a JSON object"},
      {"{", std::nullopt, "not a JSON object"},
      {"not json", std::nullopt, "not a JSON object"},
      {"[]", std::nullopt, "not a JSON object"},
      {R"({"type":"bogus","sdp":"v=0"})", std::nullopt, "unsupported session description type \"bogus\""},
      {R"({"type":1,"sdp":""})", std::nullopt, "type is not text"},
      {R"({"sdp":"v=0"})", std::nullopt, "session description has no type"},
      {R"({"type":null,"sdp":"v=0"})", std::nullopt, "session description has no type"},
      {R"({"type":"answer"})", std::nullopt, "session description has no sdp"},
      {R"({"type":"offer","sdp":null})", std::nullopt, "session description has no sdp"},
      {R"({"type":"offer","sdp":7})", std::nullopt, "sdp is not text"},
  };
  for (const auto& c : cases) {
    auto got = decodeSessionDescription(c.json);
    if (c.decoded) {
      ASSERT_TRUE(got) << c.json << ": " << got.errorText();
      EXPECT_EQ(got->type, c.decoded->type) << c.json;
      EXPECT_EQ(got->sdp, c.decoded->sdp) << c.json;
    } else {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.errorText(), c.error) << c.json;
    }
  }
}

TEST(CandidateJson, EncodesAllFourKeysWithNullForWhatIsUnknown) {
  const IceCandidate full{"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host", "0", 0, "abcd"};
  EXPECT_EQ(encodeCandidate(full),
            R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host","sdpMid":"0",)"
            R"("sdpMLineIndex":0,"usernameFragment":"abcd"})");
  auto back = decodeCandidate(encodeCandidate(full));
  ASSERT_TRUE(back) << back.errorText();
  EXPECT_EQ(back->candidate, full.candidate);
  EXPECT_EQ(back->sdpMid, full.sdpMid);
  EXPECT_EQ(back->sdpMLineIndex, full.sdpMLineIndex);
  EXPECT_EQ(back->usernameFragment, full.usernameFragment);

  EXPECT_EQ(encodeCandidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", "video0", 0, std::nullopt}),
            R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":"video0",)"
            R"("sdpMLineIndex":0,"usernameFragment":null})");
  EXPECT_EQ(encodeCandidate({}),
            R"({"candidate":"","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})");
}

struct CandidateCase {
  const char* json;
  std::optional<IceCandidate> decoded;  // nullopt: refused with `error`
  std::string error;
};

constexpr const char* kBadIndex = "sdpMLineIndex must be an integer from 0 to 65535";

TEST(CandidateJson, DecodesBrowserFormsAndRefusesWrongOnes) {
  const CandidateCase cases[] = {
      {R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0","sdpMLineIndex":0,)"
       R"("usernameFragment":"abcd"})",
       IceCandidate{"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 0, "abcd"}, ""},
      // The attribute line as some stacks send it.
      {R"({"candidate":"a=candidate:2 1 udp 1 ::1 9 typ host","sdpMid":null})",
       IceCandidate{"candidate:2 1 udp 1 ::1 9 typ host", std::nullopt, std::nullopt, std::nullopt}, ""},
      {R"({"candidate":"candidate:3 1 udp 1 ::1 9 typ host","sdpMLineIndex":65535})",
       IceCandidate{"candidate:3 1 udp 1 ::1 9 typ host", std::nullopt, 65535, std::nullopt}, ""},
      // End of candidates, in the forms browsers use.
      {R"({"candidate":"","sdpMid":"0","sdpMLineIndex":0})", IceCandidate{"", "0", 0, std::nullopt}, ""},
      {R"({"candidate":"","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})", IceCandidate{}, ""},
      {R"({"candidate":null})", IceCandidate{}, ""},
      {"{}", IceCandidate{}, ""},
      {"{", std::nullopt, "not a JSON object"},
      {"42", std::nullopt, "not a JSON object"},
      {"[]", std::nullopt, "not a JSON object"},
      {"not json", std::nullopt, "not a JSON object"},
      {R"({"candidate":5})", std::nullopt, "candidate is not text"},
      {R"({"candidate":"candidate:1 1 udp 1 ::1 9 typ host","sdpMid":0})", std::nullopt,
       "sdpMid is not text"},
      {R"({"candidate":"candidate:1 1 udp 1 ::1 9 typ host","usernameFragment":1})", std::nullopt,
       "usernameFragment is not text"},
      {R"({"candidate":"candidate:1 1 udp 1 ::1 9 typ host","sdpMLineIndex":-1})", std::nullopt, kBadIndex},
      {R"({"candidate":"candidate:1","sdpMLineIndex":-1})", std::nullopt, kBadIndex},
      {R"({"candidate":"candidate:1 1 udp 1 ::1 9 typ host","sdpMLineIndex":"0"})", std::nullopt, kBadIndex},
      {R"({"candidate":"candidate:1 1 udp 1 ::1 9 typ host","sdpMLineIndex":1.5})", std::nullopt, kBadIndex},
      {R"({"candidate":"candidate:1 1 udp 1 ::1 9 typ host","sdpMLineIndex":65536})", std::nullopt,
       kBadIndex},
      {R"({"candidate":"host 1 2"})", std::nullopt, "invalid ice candidate \"host 1 2\""},
      {R"({"candidate":"bogus"})", std::nullopt, "invalid ice candidate \"bogus\""},
      {R"({"candidate":"candidate:1 1 udp 1 ::1 9"})", std::nullopt,
       "invalid ice candidate \"candidate:1 1 udp 1 ::1 9\""},
      {R"({"candidate":"a=host 1 2"})", std::nullopt, "invalid ice candidate \"a=host 1 2\""},
  };
  for (const auto& c : cases) {
    auto got = decodeCandidate(c.json);
    if (c.decoded) {
      ASSERT_TRUE(got) << c.json << ": " << got.errorText();
      EXPECT_EQ(got->candidate, c.decoded->candidate) << c.json;
      EXPECT_EQ(got->sdpMid, c.decoded->sdpMid) << c.json;
      EXPECT_EQ(got->sdpMLineIndex, c.decoded->sdpMLineIndex) << c.json;
      EXPECT_EQ(got->usernameFragment, c.decoded->usernameFragment) << c.json;
    } else {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.errorText(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace velmor::gst

/*
 * Tests the JSON form of session descriptions and ICE candidates, and the SDP lookups by media
 * section. kSdp has an audio section with mid 0 and no ufrag of its own, and an application
 * section with mid data1 and its own ufrag. So index 0 exercises the fallback to the session-level
 * ufrag, and index 2 is out of range.
 */
#include "app/internal/webrtc/signal_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmor::webrtc {
namespace {

constexpr const char* kSdp =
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

TEST(SessionDescriptionJson, RoundTripsTheStandardForm) {
  // The key order is type then sdp, and CR LF is written as the JSON escapes \r\n.
  const std::string json = encodeSessionDescription({"offer", "v=0\r\n"});
  EXPECT_EQ(json, R"({"type":"offer","sdp":"v=0\r\n"})");
  auto d = decodeSessionDescription(json);
  ASSERT_TRUE(d) << d.errorText();
  EXPECT_EQ(d->type, "offer");
  EXPECT_EQ(d->sdp, "v=0\r\n");
}

TEST(SessionDescriptionJson, RejectsWhatIsNotADescription) {
  for (const char* bad : {"", "not json", "[]", R"({"type":"bogus","sdp":"v=0"})", R"({"type":1,"sdp":""})",
                          R"({"sdp":"v=0"})"}) {
    EXPECT_FALSE(decodeSessionDescription(bad)) << bad;
  }
}

// Encoding writes all four keys in this order. Decoding accepts an empty candidate and explicit
// nulls for the optional fields, which come back as empty optionals.
TEST(CandidateJson, EncodesAllFourKeysAndDecodesBrowserForms) {
  CandidateInit c{"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host", "0", 0, "abcd"};
  EXPECT_EQ(encodeCandidate(c),
            R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host","sdpMid":"0",)"
            R"("sdpMLineIndex":0,"usernameFragment":"abcd"})");
  auto back = decodeCandidate(encodeCandidate(c));
  ASSERT_TRUE(back) << back.errorText();
  EXPECT_EQ(back->candidate, c.candidate);
  EXPECT_EQ(back->sdpMid, c.sdpMid);
  EXPECT_EQ(back->sdpMLineIndex, c.sdpMLineIndex);
  EXPECT_EQ(back->usernameFragment, c.usernameFragment);

  auto nulls =
      decodeCandidate(R"({"candidate":"","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->candidate, "");
  EXPECT_FALSE(nulls->sdpMid);
  EXPECT_FALSE(nulls->sdpMLineIndex);
}

TEST(CandidateJson, RejectsWrongTypes) {
  // Each of these is rejected: malformed JSON, a non-object, a numeric candidate, a negative or
  // string line index, and a numeric mid.
  for (const char* bad : {"{", "42", R"({"candidate":5})", R"({"candidate":"c","sdpMLineIndex":-1})",
                          R"({"candidate":"c","sdpMLineIndex":"0"})", R"({"candidate":"c","sdpMid":0})"}) {
    EXPECT_FALSE(decodeCandidate(bad)) << bad;
  }
}

// Sections count m= lines from 0. ufragOfCandidate reads the token after "ufrag" and yields
// nothing when that token is absent.
TEST(SdpLookups, FindMidsAndUfragsBySection) {
  EXPECT_EQ(midOfMediaSection(kSdp, 0), "0");
  EXPECT_EQ(midOfMediaSection(kSdp, 1), "data1");
  EXPECT_FALSE(midOfMediaSection(kSdp, 2));
  EXPECT_EQ(mediaSectionOfMid(kSdp, "data1"), 1u);
  EXPECT_FALSE(mediaSectionOfMid(kSdp, "nope"));
  EXPECT_EQ(iceUfragOfMediaSection(kSdp, 1), "dataufrag");
  EXPECT_EQ(iceUfragOfMediaSection(kSdp, 0), "sessionufrag");  // falls back to the session level
  EXPECT_EQ(
      ufragOfCandidate("candidate:1 1 udp 1 10.0.0.1 5000 typ host generation 0 ufrag Xy9 network-id 1"),
      "Xy9");
  EXPECT_FALSE(ufragOfCandidate("candidate:1 1 udp 1 10.0.0.1 5000 typ host"));
}

}  // namespace
}  // namespace velmor::webrtc

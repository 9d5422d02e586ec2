// Trickled candidates between their JSON form and webrtcbin's (media section, candidate) pair.
#include "app/internal/gst/trickle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmor::gst {
namespace {

constexpr const char* kRemoteSdp =
    "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\nm=application 9 UDP/DTLS/SCTP "
    "webrtc-datachannel\r\na=mid:data1\r\n";
constexpr const char* kHost = "candidate:1 1 udp 1 127.0.0.1 9 typ host";

struct RemoteCase {
  const char* name;
  std::optional<std::string> sdpMid;
  std::optional<uint16_t> sdpMLineIndex;
  std::optional<unsigned> mline;  // nullopt: refused with `error`
  std::string error;
};

class RemoteCandidate : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteCandidate, GoesToTheSectionItNames) {
  const auto& c = GetParam();
  auto got = mediaSectionOfCandidate({kHost, c.sdpMid, c.sdpMLineIndex, std::nullopt}, kRemoteSdp);
  if (c.mline) {
    ASSERT_TRUE(got) << got.errorText();
    EXPECT_EQ(*got, *c.mline);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.errorText(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteCandidate,
                         ::testing::Values(RemoteCase{"ByIndex", std::nullopt, 1, 1u, ""},
                                           RemoteCase{"ByMid", "data1", std::nullopt, 1u, ""},
                                           RemoteCase{"IndexBeforeMid", "data1", 0, 0u, ""},
                                           RemoteCase{"UnknownMid", "nope", std::nullopt, std::nullopt,
                                                      "ice candidate for unknown sdpMid \"nope\""},
                                           RemoteCase{"Neither", std::nullopt, std::nullopt, std::nullopt,
                                                      "ice candidate has neither sdpMid nor sdpMLineIndex"},
                                           RemoteCase{
                                               "IndexPastTheSections", std::nullopt, 2, std::nullopt,
                                               "ice candidate for media section 2, which does not exist"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteCandidate, NoSectionExistsBeforeADescription) {
  auto got = mediaSectionOfCandidate({kHost, std::nullopt, 0, std::nullopt}, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.errorText(), "ice candidate for media section 0, which does not exist");
}

constexpr const char* kLocalSdp =
    "v=0\r\na=ice-ufrag:session\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ice-ufrag:vid\r\na=mid:video0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:data1\r\n";

struct LocalCase {
  const char* name;
  unsigned mline;
  std::string candidate;  // as webrtcbin reports it
  IceCandidate sent;
};

class LocalCandidate : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalCandidate, CarriesTheMidAndUfragOfItsSection) {
  const auto& c = GetParam();
  const IceCandidate got = localCandidate(c.mline, c.candidate, kLocalSdp);
  EXPECT_EQ(got.candidate, c.sent.candidate);
  EXPECT_EQ(got.sdpMid, c.sent.sdpMid);
  EXPECT_EQ(got.sdpMLineIndex, c.sent.sdpMLineIndex);
  EXPECT_EQ(got.usernameFragment, c.sent.usernameFragment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalCandidate,
    ::testing::Values(LocalCase{"SectionUfrag", 0, kHost, {kHost, "video0", 0, "vid"}},
                      LocalCase{"AttributeLine", 0, std::string("a=") + kHost, {kHost, "video0", 0, "vid"}},
                      LocalCase{"SessionUfrag", 1, kHost, {kHost, "data1", 1, "session"}},
                      LocalCase{"CandidateUfragFirst",
                                1,
                                std::string(kHost) + " ufrag own",
                                {std::string(kHost) + " ufrag own", "data1", 1, "own"}},
                      LocalCase{"UnknownSection", 5, kHost, {kHost, std::nullopt, 5, "session"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalCandidate, LeavesOutWhatTheDescriptionDoesNotSay) {
  const IceCandidate got = localCandidate(0, kHost, "");
  EXPECT_EQ(got.sdpMid, std::nullopt);
  EXPECT_EQ(got.usernameFragment, std::nullopt);
  EXPECT_EQ(got.sdpMLineIndex, 0);
}

}  // namespace
}  // namespace velmor::gst

// VideoStreamer on its own: what its offer and candidates look like, and how it refuses signals
// and calls it cannot use. No viewer; runs in a loopback-only network namespace.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/gst/sdp.h"
#include "app/internal/videostream/video_streamer.h"

namespace velmor::videostream {
namespace {

using namespace std::chrono_literals;

struct Sent {
  std::string kind;
  std::string data;
};

class Recorder {
 public:
  SignalSender sender(Status result = Status::success()) {
    return [this, result](std::string kind, std::string data) {
      std::lock_guard lock(mu_);
      sent_.push_back({std::move(kind), std::move(data)});
      cv_.notify_all();
      return result;
    };
  }
  std::vector<Sent> waitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
};

std::string sdpOf(const Sent& s) {
  return nlohmann::json::parse(s.data).at("sdp").get<std::string>();
}

std::string videoMLine(const std::string& sdp) {
  const auto at = sdp.find("m=video ");
  return at == std::string::npos ? "" : sdp.substr(at, sdp.find('\r', at) - at);
}

VideoStreamerOptions loopback(std::vector<VideoCodec> codecs = {VideoCodec::kH264, VideoCodec::kVP8}) {
  VideoStreamerOptions o;
  o.codecs = std::move(codecs);
  o.addLoopbackCandidates = true;
  return o;
}

TEST(VideoStreamerLocal, OffersOneSendOnlyVideoSectionWithBothCodecsThenCandidates) {
  Recorder rec;
  VideoStreamer streamer("123456789", {}, rec.sender(), loopback());
  ASSERT_TRUE(streamer.start());
  const auto sent = rec.waitFor(2, 10s);
  ASSERT_GE(sent.size(), 2u) << "no candidate followed the offer";
  ASSERT_EQ(sent[0].kind, "offer");
  EXPECT_EQ(nlohmann::json::parse(sent[0].data).at("type"), "offer");
  const std::string sdp = sdpOf(sent[0]);
  EXPECT_EQ(gst::mediaSectionCount(sdp), 1u);
  // The codecs first, in order; retransmission formats follow them.
  EXPECT_TRUE(videoMLine(sdp).ends_with(" 96 97") || videoMLine(sdp).find(" 96 97 ") != std::string::npos)
      << videoMLine(sdp);
  EXPECT_NE(sdp.find("a=sendonly"), std::string::npos);
  EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000"), std::string::npos);
  EXPECT_NE(sdp.find("a=rtpmap:97 VP8/90000"), std::string::npos);
  EXPECT_NE(sdp.find("profile-level-id=42e028"), std::string::npos);
  EXPECT_NE(sdp.find("a=rtcp-fb:96 nack pli"), std::string::npos)
      << "the viewer must be able to ask for keyframes";
  EXPECT_NE(sdp.find("a=rtcp-fb:96 nack\r\n"), std::string::npos) << "and for lost packets again";
  EXPECT_NE(sdp.find(" rtx/90000"), std::string::npos) << "retransmissions get a format of their own";

  const auto mid = gst::midOfMediaSection(sdp, 0);
  ASSERT_TRUE(mid);
  bool sawLoopback = false;
  for (size_t i = 1; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].kind, "ice");
    const auto c = nlohmann::json::parse(sent[i].data);
    EXPECT_TRUE(c.at("candidate").get<std::string>().starts_with("candidate:"));
    EXPECT_EQ(c.at("sdpMid"), *mid);
    EXPECT_EQ(c.at("sdpMLineIndex"), 0);
    EXPECT_TRUE(c.at("usernameFragment").is_string()) << c;
    sawLoopback |= c.at("candidate").get<std::string>().find(" 127.0.0.1 ") != std::string::npos;
  }
  const auto more = rec.waitFor(sent.size() + 1, 1s);
  for (const auto& s : more) sawLoopback |= s.data.find(" 127.0.0.1 ") != std::string::npos;
  EXPECT_TRUE(sawLoopback) << "loopback candidates were asked for";
}

TEST(VideoStreamerLocal, PreferenceOrderIsTheOfferOrder) {
  Recorder rec;
  VideoStreamer vp8First("1", {}, rec.sender(), loopback({VideoCodec::kVP8, VideoCodec::kH264}));
  ASSERT_TRUE(vp8First.start());
  EXPECT_NE(videoMLine(sdpOf(rec.waitFor(1, 5s)[0])).find("SAVPF 97 96"), std::string::npos);

  Recorder only;
  VideoStreamer vp8Only("1", {}, only.sender(), loopback({VideoCodec::kVP8}));
  ASSERT_TRUE(vp8Only.start());
  const std::string sdp = sdpOf(only.waitFor(1, 5s)[0]);
  EXPECT_NE(videoMLine(sdp).find("SAVPF 97"), std::string::npos) << videoMLine(sdp);
  EXPECT_EQ(sdp.find("H264"), std::string::npos);
}

TEST(VideoStreamerLocal, RefusesSignalsItCannotUse) {
  Recorder rec;
  VideoStreamer streamer("1", {}, rec.sender(), loopback());
  EXPECT_EQ(streamer.handleSignal("offer", "{}").errorText(), "unknown video signal kind: offer");
  EXPECT_EQ(streamer.handleSignal("answer", R"({"type":"answer","sdp":"v=0"})").errorText(),
            "no video offer awaits an answer");
  ASSERT_TRUE(streamer.start());
  const std::string offerSdp = sdpOf(rec.waitFor(1, 5s)[0]);

  struct Case {
    const char* kind;
    std::string data;
    std::string error;  // prefix of the error text
  } cases[] = {
      {"answer", "{not json", "unmarshal sdp: "},
      {"answer", R"({"type":"offer","sdp":"v=0"})", "expected an answer"},
      {"answer", R"({"type":"pranswer","sdp":"v=0"})", "expected an answer, got \"pranswer\""},
      {"answer", R"({"type":"answer"})", "unmarshal sdp: session description has no sdp"},
      {"answer",
       nlohmann::json{{"type", "answer"},
                      {"sdp", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 98\r\na=rtpmap:98 VP9/90000\r\n"}}
           .dump(),
       "the viewer accepts none of the offered video codecs (H264, VP8)"},
      {"ice", R"({"candidate":"bogus"})", "unmarshal ice candidate: "},
      {"ice", R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9","sdpMLineIndex":0})",
       "unmarshal ice candidate: invalid ice candidate"},
      {"bye", "{}", "unknown video signal kind: bye"},
  };
  for (const auto& c : cases) {
    Status st = streamer.handleSignal(c.kind, c.data);
    ASSERT_FALSE(st) << c.kind << " " << c.data;
    EXPECT_TRUE(st.errorText().starts_with(c.error)) << st.errorText();
  }
  // A candidate before the answer is kept, not refused; the end-of-candidates marker is ignored.
  EXPECT_TRUE(streamer.handleSignal(
      "ice",
      R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":"video0","sdpMLineIndex":0})"));
  EXPECT_TRUE(streamer.handleSignal("ice", R"({"candidate":""})"));
  EXPECT_EQ(streamer.start().errorText(), "video streamer already started");
  EXPECT_FALSE(offerSdp.empty());
}

TEST(VideoStreamerLocal, FramesBeforeTheConnectionAreNotEncoded) {
  Recorder rec;
  VideoStreamer streamer("1", {}, rec.sender(), loopback());
  std::vector<uint8_t> px(64 * 48 * 4, 0x80);
  streamer.pushFrame({px.data(), 64, 48, 64 * 4});  // before start
  ASSERT_TRUE(streamer.start());
  for (int i = 0; i < 5; ++i) streamer.pushFrame({px.data(), 64, 48, 64 * 4});
  const auto s = streamer.stats();
  EXPECT_EQ(s.framesIn, 6u);
  EXPECT_EQ(s.framesIdle, 6u);
  EXPECT_EQ(s.framesQueued, 0u);
  EXPECT_EQ(s.framesEncoded, 0u);
  EXPECT_TRUE(s.codec.empty());
  EXPECT_EQ(streamer.state(), ConnectionState::kNew);
}

TEST(VideoStreamerLocal, FailedOfferSendIsReportedAndStopIsRepeatable) {
  Recorder rec;
  VideoStreamer streamer("1", {}, rec.sender(Error{"ws not connected"}), loopback());
  EXPECT_EQ(streamer.start().errorText(), "send offer: ws not connected");
  streamer.stop();
  streamer.stop();
  EXPECT_EQ(streamer.state(), ConnectionState::kClosed);
  EXPECT_EQ(streamer.start().errorText(), "video streamer stopped");
  EXPECT_EQ(
      streamer.handleSignal("ice", R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"})").errorText(),
      "video streamer stopped");

  VideoStreamer neverStarted("1", {}, rec.sender(), loopback());  // destroyed without start
}

TEST(VideoStreamerLocal, BadIceServerFailsStart) {
  Recorder rec;
  VideoStreamer streamer("1", {{{"http://nope"}, "", ""}}, rec.sender(), loopback());
  EXPECT_EQ(streamer.start().errorText(), "invalid ICE server URL \"http://nope\"");
  EXPECT_TRUE(rec.waitFor(1, 100ms).empty());
}

}  // namespace
}  // namespace velmor::videostream

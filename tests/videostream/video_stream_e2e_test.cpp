// Real WebRTC video between VideoStreamer and a GStreamer-only viewer in this process, with the
// signals relayed as signalling would. Runs in a loopback-only network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/internal/videostream/video_streamer.h"
#include "tests/videostream/support/frame_pusher.h"
#include "tests/videostream/support/gst_receiver.h"
#include "tests/videostream/support/signal_relay.h"
#include "tests/videostream/support/test_pattern.h"

namespace velmor::videostream {
namespace {

using namespace std::chrono_literals;
using testing::DecodedFrame;
using testing::FramePusher;
using testing::GstReceiver;
using testing::ReceiverOptions;
using testing::SignalRelay;

// Covers connection set-up and the first decoded frame of the requested size.
constexpr auto kFrameTimeout = 20s;

// A streamer and a viewer joined by an in-order relay, with the streamer's states recorded.
class Link {
 public:
  // The streamer's signals go to the receiver and the receiver's to the streamer, each posted to
  // the relay, so neither side's handleSignal runs inside the other's send.
  Link(ReceiverOptions receiverOptions, VideoStreamerOptions streamerOptions,
       std::function<void(ConnectionState)> onState = {})
      : onState_(std::move(onState)) {
    streamerOptions.addLoopbackCandidates = true;
    receiver_ = std::make_unique<GstReceiver>(std::move(receiverOptions), [this](std::string kind,
                                                                                 std::string data) {
      // Captures `this`, so streamer_ must exist by the time the receiver sends, which happens
      // only after an offer.
      relay_.post([this, kind, data] { record(streamer_->handleSignal(kind, data), "streamer " + kind); });
    });
    streamer_ = std::make_unique<VideoStreamer>(
        "123456789", std::vector<ICEServerConfig>{},
        [this](std::string kind, std::string data) {
          // The send always reports success; failures of the receiver's handleSignal are collected
          // in errors_ instead.
          relay_.post([this, kind, data] { record(receiver_->handleSignal(kind, data), "viewer " + kind); });
          return Status::success();
        },
        streamerOptions,
        [this](ConnectionState s) {
          {
            std::lock_guard lock(mu_);
            states_.push_back(s);
            cv_.notify_all();
          }
          // onState_ is called outside mu_, so it may call into the streamer without holding the
          // Link lock.
          if (onState_) onState_(s);
        });
  }
  // The streamer stops first so that it sends nothing new; stopping the relay then drops pending
  // tasks before the receiver and streamer are destroyed.
  ~Link() {
    streamer_->stop();
    relay_.stop();
  }

  VideoStreamer& streamer() { return *streamer_; }
  GstReceiver& receiver() { return *receiver_; }

  // True if the state was reached at any time, even if it has since passed.
  bool waitForState(ConnectionState s, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout,
                        [&] { return std::find(states_.begin(), states_.end(), s) != states_.end(); });
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  // Successful statuses are not recorded.
  void record(const Status& st, const std::string& what) {
    if (st) return;
    std::lock_guard lock(mu_);
    errors_.push_back(what + ": " + st.errorText());
  }

  std::function<void(ConnectionState)> onState_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ConnectionState> states_;
  std::vector<std::string> errors_;
  // Declared before the receiver and streamer, so it is destroyed after them.
  SignalRelay relay_;
  std::unique_ptr<GstReceiver> receiver_;
  std::unique_ptr<VideoStreamer> streamer_;
};

// Every bar's centre block is within `tolerance` of the colour pushed.
void expectBars(const DecodedFrame& f, int tolerance) {
  // Needs pixels, so only receivers with keepPixels can be checked.
  ASSERT_FALSE(f.bgrx.empty());
  for (size_t i = 0; i < testing::kBarColours.size(); ++i) {
    const int barWidth = f.width / 8;
    // Samples the middle half of each bar: at 1280×720 the bar width is 160, so bar 3 is read at x
    // 520 to 599 and rows 180 to 359, above the grey line that makeBars draws only below three
    // quarters of the height.
    const int x = static_cast<int>(i) * barWidth + barWidth / 4;
    const testing::Rgb got =
        testing::meanColour(f.bgrx, f.stride, x, f.height / 4, barWidth / 2, f.height / 4);
    EXPECT_LE(testing::colourDistance(got, testing::kBarColours[i]), tolerance)
        << "bar " << i << " decoded as " << got.text() << ", pushed " << testing::kBarColours[i].text();
  }
}

// A predicate for waitForFrame that accepts only frames of exactly this size.
auto ofSize(int w, int h) {
  return [w, h](const DecodedFrame& f) { return f.width == w && f.height == h; };
}

// The default options expect H264 both sent and received.
TEST(VideoStreamE2E, ViewerDecodesPushedFramesWithTheirSizeAndColours) {
  Link link({}, {});
  ASSERT_TRUE(link.streamer().start()) << "start";
  FramePusher pusher(link.streamer(), 1280, 720);
  ASSERT_TRUE(link.waitForState(ConnectionState::kConnected, kFrameTimeout)) << "never connected";

  auto frame = link.receiver().waitForFrame(kFrameTimeout, ofSize(1280, 720));
  ASSERT_TRUE(frame) << "no decoded 1280x720 frame; decoded " << link.receiver().framesDecoded();
  // Let the encoder's rate control settle past the first keyframe before judging colours.
  for (int i = 0; i < 15; ++i) frame = link.receiver().waitForFrame(2s);
  ASSERT_TRUE(frame);
  expectBars(*frame, 24);

  // Stats are read while frames still arrive, so the accounting allows one frame of slack.
  const auto stats = link.streamer().stats();
  EXPECT_EQ(stats.codec, "H264");
  EXPECT_EQ(link.receiver().receivedCodec(), "H264");
  EXPECT_FALSE(stats.encoder.empty());
  EXPECT_GT(stats.framesEncoded, 15u);
  // The pusher runs on: one frame may be counted in but not yet placed.
  const uint64_t placed = stats.framesIdle + stats.framesDropped + stats.framesLimited + stats.framesQueued;
  EXPECT_LE(placed, stats.framesIn);
  EXPECT_GE(placed + 1, stats.framesIn);
  EXPECT_TRUE(link.errors().empty()) << link.errors().front();
}

// A negative rttMs means no receiver report has been read yet, so the loop polls every 250 ms for
// up to 20 s.
TEST(VideoStreamE2E, TheViewersReceiverReportsReachTheRateControl) {
  Link link({}, {});
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 640, 480);
  ASSERT_TRUE(link.waitForState(ConnectionState::kConnected, kFrameTimeout));
  ASSERT_TRUE(link.receiver().waitForFrame(kFrameTimeout));
  // The viewer reports about once a second or more rarely; the streamer reads them every second.
  VideoStreamerStats s;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(250ms);
    s = link.streamer().stats();
  } while (s.rttMs < 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(s.rttMs, 0) << "no receiver report read";
  EXPECT_LT(s.rttMs, 1000);
  EXPECT_LT(s.lossShare, 0.1) << "loopback loses nothing";
  EXPECT_GT(s.sentKbps, 0);
  EXPECT_GE(s.targetKbps, 3000) << "a clean link never lowers the target";
  EXPECT_EQ(s.scaleStep, 0);
}

// The pusher delivers 30 fps; with maxFps 10 about 10 frames a second should be queued and the
// rest counted as limited.
TEST(VideoStreamE2E, FramesAboveTheFrameRateLimitAreSkippedBeforeEncoding) {
  VideoStreamerOptions options;
  options.maxFps = 10;
  Link link({}, options);
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 320, 240);  // 30 fps
  ASSERT_TRUE(link.waitForState(ConnectionState::kConnected, kFrameTimeout));
  ASSERT_TRUE(link.receiver().waitForFrame(kFrameTimeout));
  const auto before = link.streamer().stats();
  std::this_thread::sleep_for(2s);
  const auto after = link.streamer().stats();
  // Frames queued over the 2 s sleep, halved to give frames per second.
  const double queued = static_cast<double>(after.framesQueued - before.framesQueued) / 2;
  EXPECT_GE(queued, 7) << "frames per second handed to the encoder";
  EXPECT_LE(queued, 11) << "frames per second handed to the encoder";
  EXPECT_GT(after.framesLimited, before.framesLimited);
}

// The receiver accepts only VP8, so the answer drops H264 and the streamer must encode VP8 with
// vp8enc.
TEST(VideoStreamE2E, FallsBackToVp8WhenTheViewerTakesNoH264) {
  ReceiverOptions vp8Only;
  vp8Only.acceptCodecs = {"VP8"};
  Link link(vp8Only, {});
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 640, 480);

  auto frame = link.receiver().waitForFrame(kFrameTimeout, ofSize(640, 480));
  ASSERT_TRUE(frame) << "no decoded frame; errors: " << (link.errors().empty() ? "" : link.errors().front());
  for (int i = 0; i < 15; ++i) frame = link.receiver().waitForFrame(2s);
  ASSERT_TRUE(frame);
  expectBars(*frame, 24);
  EXPECT_EQ(link.streamer().stats().codec, "VP8");
  EXPECT_EQ(link.streamer().stats().encoder, "vp8enc");
  EXPECT_EQ(link.receiver().receivedCodec(), "VP8");
}

// Changing the pushed size mid-stream must reach the viewer as a new decoded size, with the bars
// intact.
TEST(VideoStreamE2E, DisplaySwitchChangesTheDecodedSize) {
  Link link({}, {});
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 1280, 1024);
  ASSERT_TRUE(link.receiver().waitForFrame(kFrameTimeout, ofSize(1280, 1024))) << "first display";

  pusher.setSize(1280, 800);
  auto frame = link.receiver().waitForFrame(kFrameTimeout, ofSize(1280, 800));
  ASSERT_TRUE(frame) << "the viewer never saw the second display's size";
  for (int i = 0; i < 10; ++i) frame = link.receiver().waitForFrame(2s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1280);
  EXPECT_EQ(frame->height, 800);
  expectBars(*frame, 24);
}

// A 2560×1600 source is expected to arrive as 1920×1080.
TEST(VideoStreamE2E, FramesAboveFullHdArriveAsFullHd) {
  Link link({}, {});
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 2560, 1600);
  auto frame = link.receiver().waitForFrame(kFrameTimeout, ofSize(1920, 1080));
  ASSERT_TRUE(frame) << "no 1920x1080 frame";
  for (int i = 0; i < 10; ++i) frame = link.receiver().waitForFrame(2s);
  ASSERT_TRUE(frame);
  expectBars(*frame, 24);
}

// The streamer pointer is set only after the Link is built, so state callbacks during construction
// do nothing.
TEST(VideoStreamE2E, StopFromTheStateCallbackEndsCleanly) {
  // The session may end the stream from its own state handler; that must not wait on itself.
  std::atomic<bool> stopped{false};
  VideoStreamer* streamer = nullptr;
  Link link({}, {}, [&](ConnectionState s) {
    if (s == ConnectionState::kConnected && streamer) {
      streamer->stop();
      stopped = true;
    }
  });
  streamer = &link.streamer();
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 320, 240);
  ASSERT_TRUE(link.waitForState(ConnectionState::kConnected, kFrameTimeout));
  // Waits up to 2 s (100 × 20 ms) for the callback to have stopped the streamer.
  for (int i = 0; i < 100 && !stopped; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(link.streamer().state(), ConnectionState::kClosed);
  const auto before = link.streamer().stats().framesQueued;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(link.streamer().stats().framesQueued, before) << "frames still flow after stop";
  // After stop, a signal is refused with a failing status.
  EXPECT_FALSE(
      link.streamer().handleSignal("ice", R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host"})"));
}

// Stops from a second thread while the pusher thread is still calling pushFrame.
TEST(VideoStreamE2E, StopWhilePushingFromAnotherThread) {
  Link link({}, {});
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 1920, 1080);
  ASSERT_TRUE(link.receiver().waitForFrame(kFrameTimeout));
  std::thread stopper([&] { link.streamer().stop(); });
  stopper.join();
  EXPECT_EQ(link.streamer().state(), ConnectionState::kClosed);
  // A stopped streamer refuses to start again.
  EXPECT_FALSE(link.streamer().start()) << "a stopped streamer does not start again";
}

}  // namespace
}  // namespace velmor::videostream

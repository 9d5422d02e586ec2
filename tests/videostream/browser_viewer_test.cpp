// Real WebRTC video from VideoStreamer to headless Chromium, whose page answers like the operator's
// viewer. Runs in a loopback-only network namespace; skipped where Chromium, node or the driver's
// npm packages are missing.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/internal/videostream/video_streamer.h"
#include "tests/videostream/support/browser_viewer.h"
#include "tests/videostream/support/frame_pusher.h"
#include "tests/videostream/support/signal_relay.h"

namespace velmor::videostream {
namespace {

using namespace std::chrono_literals;
using testing::BrowserStats;
using testing::BrowserViewer;
using testing::FramePusher;
using testing::SignalRelay;

// The page, the driver script and its node_modules live here; SetUp skips the tests when they or
// Chromium are missing.
const std::string kBrowserDir = std::string(VELMOR_SOURCE_DIR) + "/tests/videostream/browser";

// A streamer whose signals go to Chromium through the driver, and back.
class BrowserLink {
 public:
  explicit BrowserLink(VideoStreamerOptions options = {}) {
    // Loopback candidates are forced on whatever options are passed, since the test network has
    // nothing but loopback.
    options.addLoopbackCandidates = true;
    // Signals from the page arrive on the viewer's reader thread and are posted to relay_, so
    // handleSignal runs on the relay. A failing signal is stored under mu_ for problems().
    viewer_ = std::make_unique<BrowserViewer>(kBrowserDir, [this](std::string kind, std::string data) {
      relay_.post([this, kind, data] {
        Status st = streamer_->handleSignal(kind, data);
        if (!st) {
          std::lock_guard lock(mu_);
          errors_.push_back(kind + ": " + st.errorText());
        }
      });
    });
    // Each signal from the streamer is written straight to the page and reported as sent.
    streamer_ = std::make_unique<VideoStreamer>(
        "123456789", std::vector<ICEServerConfig>{},
        [this](std::string kind, std::string data) {
          viewer_->send(kind, data);
          return Status::success();
        },
        options);
  }
  // Stops the streamer and then the relay before any member is destroyed. streamer_, declared
  // last, is destroyed first, while the viewer_ it sends to still exists.
  ~BrowserLink() {
    streamer_->stop();
    relay_.stop();
  }

  VideoStreamer& streamer() { return *streamer_; }
  BrowserViewer& viewer() { return *viewer_; }
  // Collects what helps when a wait fails: the streamer's signal errors, the page's errors, the
  // page's connection state and the path of the driver's stderr log.
  std::string problems() {
    std::string out;
    std::lock_guard lock(mu_);
    for (const auto& e : errors_) out += "streamer " + e + "\n";
    for (const auto& e : viewer_->errors()) out += "page " + e + "\n";
    out += "page state: " + viewer_->connectionState() + "; driver log: " + viewer_->stderrPath();
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> errors_;
  SignalRelay relay_;
  std::unique_ptr<BrowserViewer> viewer_;
  std::unique_ptr<VideoStreamer> streamer_;
};

// There must be one reported bar per pushed colour, and each must lie within tolerance of the
// colour pushed at its position.
void expectBars(const BrowserStats& s, int tolerance) {
  ASSERT_EQ(s.bars.size(), testing::kBarColours.size());
  for (size_t i = 0; i < s.bars.size(); ++i) {
    EXPECT_LE(testing::colourDistance(s.bars[i], testing::kBarColours[i]), tolerance)
        << "bar " << i << " shown as " << s.bars[i].text() << ", pushed " << testing::kBarColours[i].text();
  }
}

class BrowserViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = BrowserViewer::unavailableReason(kBrowserDir)) GTEST_SKIP() << *why;
  }
};

TEST_F(BrowserViewerTest, ChromiumDecodesH264AndFollowsADisplaySwitch) {
  BrowserLink link;
  ASSERT_TRUE(link.viewer().waitReady(60s)) << link.problems();
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 1280, 1024);

  // Waits for at least 30 decoded frames at 1280×1024, with the video element at that width too,
  // before checking the codec on both ends and the bar colours.
  auto first = link.viewer().waitForStats(60s, [](const BrowserStats& s) {
    return s.framesDecoded >= 30 && s.frameWidth == 1280 && s.frameHeight == 1024 && s.videoWidth == 1280;
  });
  ASSERT_TRUE(first) << link.problems();
  EXPECT_EQ(first->codec, "video/H264");
  EXPECT_EQ(link.streamer().stats().codec, "H264");
  expectBars(*first, 30);

  pusher.setSize(1280, 800);
  // After the pushed size changes, the wait asks for 30 more frames than the first snapshot had,
  // so the colours are checked on frames of the new size.
  auto switched = link.viewer().waitForStats(30s, [&](const BrowserStats& s) {
    return s.frameWidth == 1280 && s.frameHeight == 800 && s.videoHeight == 800 &&
           s.framesDecoded > first->framesDecoded + 30;
  });
  ASSERT_TRUE(switched) << link.problems();
  expectBars(*switched, 30);
  EXPECT_EQ(link.viewer().connectionState(), "connected");
}

TEST_F(BrowserViewerTest, ChromiumWithoutH264GetsVp8) {
  BrowserLink link;
  ASSERT_TRUE(link.viewer().waitReady(60s)) << link.problems();
  // Sent before start, so the page already accepts only VP8 when the offer arrives and the
  // streamer must settle on VP8.
  link.viewer().send("accept", R"(["VP8"])");
  ASSERT_TRUE(link.streamer().start());
  FramePusher pusher(link.streamer(), 640, 480);

  auto stats = link.viewer().waitForStats(60s, [](const BrowserStats& s) {
    return s.framesDecoded >= 30 && s.frameWidth == 640 && s.frameHeight == 480;
  });
  ASSERT_TRUE(stats) << link.problems();
  EXPECT_EQ(stats->codec, "video/VP8");
  EXPECT_EQ(link.streamer().stats().codec, "VP8");
  expectBars(*stats, 30);
}

}  // namespace
}  // namespace velmor::videostream

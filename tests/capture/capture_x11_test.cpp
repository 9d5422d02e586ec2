// The X11 capturer against a real X server (Xvfb) with two RandR monitors side by side:
// 1920x1080 at (0,0) and 1280x1024 at (1920,0) on a 3200x1080 screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <turbojpeg.h>

#include "app/internal/capture/capture_loop.h"
#include "app/internal/capture/screenshot.h"
#include "app/internal/codec/jpeg.h"
#include "app/platform/linux/x11/x11_capturer.h"
#include "common/encoding.h"
#include "tests/capture/support/test_pictures.h"
#include "tests/capture/support/xvfb.h"

namespace velmor::capture {
namespace {

using namespace std::chrono_literals;
using platform::Capturer;
using platform::makeX11Capturer;
using platform::MonitorBounds;
using platform::x11CapturerFactory;
using velmor::testing::ScreenRect;
using velmor::testing::XPainter;
using velmor::testing::Xvfb;

// Both rectangles match the layout set up for the suite: kRight starts at x 1920, right after
// kLeft's width, and its height of 1024 leaves rows 1024 to 1079 of that strip outside any
// monitor.
constexpr ScreenRect kLeft{0, 0, 1920, 1080};
constexpr ScreenRect kRight{1920, 0, 1280, 1024};
// Four flat quadrants drawn on the right monitor.
constexpr uint32_t kColours[4] = {0xdc1e28, 0x1ec83c, 0x283cd2, 0xf0f0f0};

// Plain ints, so the differences taken in near() can go negative instead of wrapping as unsigned
// bytes would.
struct Rgb {
  int r, g, b;
};

// Goes through row(y), so stride padding is skipped; byte 2 is red and byte 0 blue in BGRX. There
// are no bounds checks, so x must be in [0, width) and y in [0, height).
Rgb pixelAt(const Image& img, int x, int y) {
  const uint8_t* p = img.row(y) + x * 4;  // BGRX
  return {p[2], p[1], p[0]};
}

// Splits a 0xRRGGBB value into its channels, e.g. 0x123456 gives r 0x12, g 0x34, b 0x56.
Rgb rgbOf(uint32_t c) {
  return {static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)};
}

// Every channel must differ by at most tol; tol 0 demands an exact match and is used for raw
// frames, while the JPEG checks allow 8.
bool near(Rgb a, Rgb b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Reads only the JPEG header after base64 decoding. It gives {0, 0} when the base64 does not
// decode, and also when the header is bad, because the decoder's return value is ignored and w and
// hgt keep their zero start.
std::pair<int, int> jpegSize(const std::string& base64) {
  auto bytes = base64Decode(base64);
  if (!bytes) return {};
  tjhandle h = tjInitDecompress();
  int w = 0, hgt = 0, sub = 0, cs = 0;
  tjDecompressHeader3(h, bytes->data(), bytes->size(), &w, &hgt, &sub, &cs);
  tjDestroy(h);
  return {w, hgt};
}

// One Xvfb and one painter serve every test in the suite. A test that paints over the quadrants
// must call paintQuadrants again before it ends, because later tests expect the original colours.
class X11CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The width 3200 is 1920 + 1280, the two monitors side by side; the height 1080 is the taller
    // of the two.
    auto server = Xvfb::start({.width = 3200, .height = 1080});
    ASSERT_TRUE(server) << server.errorText();
    xvfb_ = std::move(server).value();
    auto st = xvfb_->setMonitors({kLeft, kRight});
    ASSERT_TRUE(st) << st.errorText();
    auto painter = XPainter::open(xvfb_->displayName());
    ASSERT_TRUE(painter) << painter.errorText();
    painter_ = std::move(painter).value();
    paintQuadrants();
  }
  static void TearDownTestSuite() {
    // The painter's connection is closed first, while its server is still running.
    painter_.reset();
    xvfb_.reset();
  }

  // The right monitor is split into 2x2 quadrants of 640x512: q % 2 picks the column and q / 2 the
  // row, so q 3 starts at (1920 + 640, 512). sync makes sure the drawing is on the server before
  // anything is captured.
  static void paintQuadrants() {
    for (int q = 0; q < 4; ++q) {
      painter_->fillRect(kRight.x + (q % 2) * 640, kRight.y + (q / 2) * 512, 640, 512, kColours[q]);
    }
    painter_->fillRect(0, 0, 1920, 1080, 0x336699);
    painter_->sync();
  }

  // On failure it records the error through EXPECT_TRUE and returns nullptr, so each caller does
  // ASSERT_TRUE(c) to stop its test.
  std::unique_ptr<Capturer> open() {
    auto c = makeX11Capturer(xvfb_->displayName());
    EXPECT_TRUE(c) << c.errorText();
    return c ? std::move(c).value() : nullptr;
  }

  static inline std::unique_ptr<Xvfb> xvfb_;
  static inline std::unique_ptr<XPainter> painter_;
};

TEST_F(X11CaptureTest, ReportsActiveMonitorsInServerOrderWithTheirBounds) {
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->monitorCount(), 2);
  EXPECT_EQ(c->monitorBounds(0), (MonitorBounds{0, 0, 1920, 1080}));
  EXPECT_EQ(c->monitorBounds(1), (MonitorBounds{1920, 0, 1280, 1024}));
  // Indices past either end give an empty MonitorBounds rather than an error.
  EXPECT_EQ(c->monitorBounds(2), MonitorBounds{});
  EXPECT_EQ(c->monitorBounds(-1), MonitorBounds{});
}

TEST_F(X11CaptureTest, FramesHaveTheSizeOfTheSelectedMonitorInBgrx) {
  auto c = open();
  ASSERT_TRUE(c);
  // The last case goes back to monitor 0, so the frame size has to follow a switch back as well.
  for (auto [index, w, h] :
       {std::tuple{0, 1920, 1080}, std::tuple{1, 1280, 1024}, std::tuple{0, 1920, 1080}}) {
    ASSERT_TRUE(c->setMonitor(index));
    auto f = c->frame();
    ASSERT_TRUE(f) << f.errorText();
    EXPECT_EQ(f->width, w);
    EXPECT_EQ(f->height, h);
    // Rows may carry padding, so only a lower bound on stride is checked.
    EXPECT_GE(f->stride, w * 4);
    EXPECT_EQ(f->format, PixelFormat::kBgrx);
  }
}

TEST_F(X11CaptureTest, FrameHoldsExactlyWhatIsOnThatMonitor) {
  auto c = open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->setMonitor(1));
  auto f = c->frame();
  ASSERT_TRUE(f) << f.errorText();
  for (int q = 0; q < 4; ++q) {
    const int x0 = (q % 2) * 640, y0 = (q / 2) * 512;
    // Corners and centre of each quadrant, so an offset of even one pixel would show.
    for (auto [x, y] : {std::pair{x0, y0}, std::pair{x0 + 639, y0 + 511}, std::pair{x0 + 320, y0 + 256}}) {
      const Rgb px = pixelAt(*f, x, y);
      EXPECT_TRUE(near(px, rgbOf(kColours[q]), 0))
          << "q" << q << " at " << x << "," << y << ": " << px.r << "," << px.g << "," << px.b;
    }
  }
  ASSERT_TRUE(c->setMonitor(0));
  auto left = c->frame();
  ASSERT_TRUE(left);
  // (1919, 1079) is the last pixel of the left monitor, so the far edge is checked too.
  EXPECT_TRUE(near(pixelAt(*left, 1919, 1079), rgbOf(0x336699), 0));
}

TEST_F(X11CaptureTest, JpegOfAFrameDecodesToItsSizeAndColours) {
  auto c = open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->setMonitor(1));
  auto f = c->frame();
  ASSERT_TRUE(f);
  auto jpeg = codec::encodeJPEG(*f, 92);
  ASSERT_TRUE(jpeg) << jpeg.errorText();
  tjhandle h = tjInitDecompress();
  int w = 0, hgt = 0, sub = 0, cs = 0;
  ASSERT_EQ(tjDecompressHeader3(h, jpeg->data(), jpeg->size(), &w, &hgt, &sub, &cs), 0);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(hgt, 1024);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * hgt * 3);
  // A pitch of 0 means tightly packed rows of w * 3 bytes.
  ASSERT_EQ(tjDecompress2(h, jpeg->data(), jpeg->size(), rgb.data(), w, 0, hgt, TJPF_RGB, 0), 0);
  tjDestroy(h);
  for (int q = 0; q < 4; ++q) {
    // Quadrant centres lie 320 and 256 pixels away from any colour boundary, and the tolerance of
    // 8 covers JPEG's lossy rounding of flat areas.
    const int x = (q % 2) * 640 + 320, y = (q / 2) * 512 + 256;
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    EXPECT_TRUE(near({p[0], p[1], p[2]}, rgbOf(kColours[q]), 8)) << "quadrant " << q;
  }
}

TEST_F(X11CaptureTest, SetMonitorRejectsIndicesOutsideTheActiveDisplays) {
  auto c = open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->setMonitor(1));
  EXPECT_EQ(c->setMonitor(-1).errorText(), "monitor index -1 out of range (have 2 displays)");
  EXPECT_EQ(c->setMonitor(2).errorText(), "monitor index 2 out of range (have 2 displays)");
  // A rejected switch leaves the selection alone.
  auto f = c->frame();
  ASSERT_TRUE(f);
  // The width is still 1280, so the monitor selected before the two rejected calls stays in use.
  EXPECT_EQ(f->width, 1280);
  EXPECT_TRUE(c->setMonitor(0));
}

// The capturer reuses pixel buffers, but never one that a returned Image still references.
TEST_F(X11CaptureTest, AFrameKeptByItsConsumerIsNeverOverwritten) {
  auto c = open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->setMonitor(1));
  auto first = c->frame();
  ASSERT_TRUE(first);
  const uint8_t* firstAddr = first->pixels.get();

  // Covers the quadrant that pixel (10, 10) of the right monitor falls in, so the two frames must
  // differ there.
  painter_->fillRect(kRight.x, kRight.y, 640, 512, 0x000000);
  painter_->sync();
  auto second = c->frame();
  ASSERT_TRUE(second);
  // A different address shows that the second frame got a new buffer instead of overwriting the
  // one that first still holds.
  EXPECT_NE(second->pixels.get(), firstAddr);
  EXPECT_TRUE(near(pixelAt(*first, 10, 10), rgbOf(kColours[0]), 0))
      << "the kept frame still shows the old screen";
  EXPECT_TRUE(near(pixelAt(*second, 10, 10), {0, 0, 0}, 0));
  const uint8_t* secondAddr = second->pixels.get();

  // Once nobody holds them, the buffers are filled again in place instead of new ones.
  first = Image{};
  second = Image{};
  auto third = c->frame();
  ASSERT_TRUE(third);
  // Either buffer may be the one handed out again; the test does not fix which.
  EXPECT_TRUE(third->pixels.get() == firstAddr || third->pixels.get() == secondAddr);
  // Restores the quadrant painted over above, because the server is shared by the whole suite.
  paintQuadrants();
}

TEST_F(X11CaptureTest, FramesOutliveTheCapturer) {
  auto c = open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->setMonitor(1));
  auto f = c->frame();
  ASSERT_TRUE(f);
  c->close();
  c.reset();
  // (700, 600) lies in quadrant 3 (x >= 640, y >= 512). The frame's pixels must stay readable
  // after the capturer is closed and destroyed.
  EXPECT_TRUE(near(pixelAt(*f, 700, 600), rgbOf(kColours[3]), 0));
}

TEST_F(X11CaptureTest, AfterCloseFramesFailAndNoDisplaysAreReported) {
  auto c = open();
  ASSERT_TRUE(c);
  c->close();
  EXPECT_EQ(c->frame().errorText(), "capture: capturer closed");
  EXPECT_EQ(c->monitorCount(), 0);
  c->close();  // twice is harmless
}

TEST_F(X11CaptureTest, SwitchFromAnotherThreadTakesEffectAtTheNextFrame) {
  auto c = open();
  ASSERT_TRUE(c);
  std::mutex mu;
  std::vector<std::pair<int, int>> sizes;
  CaptureLoopOptions o;
  o.tick = 5ms;
  // With the shared encodeJpeg flag set to false, frame sizes are collected through onRawFrame.
  o.encodeJpeg = std::make_shared<std::atomic<bool>>(false);
  o.onRawFrame = [&](const Image& img) {
    std::lock_guard lock(mu);
    sizes.emplace_back(img.width, img.height);
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return sizes.size();
  };
  {
    // At the end of the enclosing block, the jthread destructor requests stop and joins, so the
    // loop has finished before sizes is read below.
    std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, *c, o); });
    while (count() < 3) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(c->setMonitor(1));  // from this thread while the loop grabs
    // The count is taken after setMonitor returns; three more frames are then awaited, and all of
    // them must be right-monitor frames.
    const size_t switchedAt = count();
    while (count() < switchedAt + 3) std::this_thread::sleep_for(2ms);
  }
  // First the left monitor, then (from at most one frame in flight after the switch) the right one.
  std::lock_guard lock(mu);
  size_t i = 0;
  while (i < sizes.size() && sizes[i] == std::make_pair(1920, 1080)) ++i;
  ASSERT_GE(i, 3u);
  for (; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], std::make_pair(1280, 1024)) << i;
  EXPECT_EQ(c->monitorCount(), 0) << "the loop closed the capturer";
}

TEST_F(X11CaptureTest, CaptureLoopSendsBase64JpegOfTheMonitor) {
  auto c = open();
  ASSERT_TRUE(c);
  std::mutex mu;
  std::vector<std::string> frames;
  CaptureLoopOptions o;
  // Waits at most 2000 × 5 ms = 10 s for two frames.
  o.tick = 10ms;
  o.onFrame = [&](std::string f) {
    std::lock_guard lock(mu);
    frames.push_back(std::move(f));
  };
  {
    std::jthread loop([&](std::stop_token st) { runCaptureLoop(st, *c, o); });
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu);
        if (frames.size() >= 2) break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_GE(frames.size(), 2u);
  // No monitor was selected, so frames come from monitor 0 at its full 1920x1080.
  EXPECT_EQ(jpegSize(frames[0]), std::make_pair(1920, 1080));
}

TEST_F(X11CaptureTest, ScreenshotOfEachMonitor) {
  const auto factory = x11CapturerFactory(xvfb_->displayName());
  auto left = captureScreenshot(factory, 0);
  ASSERT_TRUE(left) << left.errorText();
  // The left monitor is scaled to 1280 wide with its aspect kept: 1080 × 1280 / 1920 = 720. The
  // right one is already 1280 wide and keeps its size.
  EXPECT_EQ(jpegSize(*left), std::make_pair(1280, 720));
  auto right = captureScreenshot(factory, 1);
  ASSERT_TRUE(right) << right.errorText();
  EXPECT_EQ(jpegSize(*right), std::make_pair(1280, 1024));
  EXPECT_EQ(captureScreenshot(factory, 2).errorText(),
            "set monitor: monitor index 2 out of range (have 2 displays)");
  EXPECT_EQ(getMonitorCount(factory), 2);
}

// Display name of a server that does not exist (display numbers stop well below this).
constexpr const char* kNoServer = ":64999";

// When no capturer can be opened, getMonitorCount falls back to 1 instead of reporting an error.
TEST(X11CaptureNoServer, FactoryFailsAndMonitorCountFallsBackToOne) {
  auto c = makeX11Capturer(kNoServer);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.errorText(), "cannot open display \":64999\"");
  EXPECT_EQ(getMonitorCount(x11CapturerFactory(kNoServer)), 1);
  EXPECT_EQ(captureScreenshot(x11CapturerFactory(kNoServer), 0).errorText(),
            "init capture: cannot open display \":64999\"");
}

TEST(X11CaptureNoServer, EmptyNameMeansDollarDisplay) {
  // DISPLAY is saved and restored because the test points it at a missing server and then removes
  // it. If it was unset to begin with, it stays unset.
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  setenv("DISPLAY", kNoServer, 1);
  EXPECT_EQ(makeX11Capturer().errorText(), "cannot open display \":64999\"");
  unsetenv("DISPLAY");
  EXPECT_EQ(getMonitorCount(x11CapturerFactory()), 1);
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

// This test uses its own server because it rearranges monitors, which would disturb the suite's
// shared layout. One capturer has to notice every change without being reopened.
TEST(X11CaptureChanges, MonitorsAddedOrRemovedDuringASessionAreSeen) {
  auto server = Xvfb::start({.width = 3200, .height = 1080});
  ASSERT_TRUE(server) << server.errorText();
  ASSERT_TRUE((*server)->setMonitors({kLeft, kRight}));
  auto opened = makeX11Capturer((*server)->displayName());
  ASSERT_TRUE(opened) << opened.errorText();
  auto& c = **opened;
  ASSERT_TRUE(c.setMonitor(1));

  ASSERT_TRUE((*server)->setMonitors({kLeft}));
  EXPECT_EQ(c.monitorCount(), 1);
  EXPECT_EQ(c.monitorBounds(1), MonitorBounds{});
  EXPECT_EQ(c.frame().errorText(), "capture: monitor index 1 out of range (have 1 displays)");
  EXPECT_EQ(c.setMonitor(1).errorText(), "monitor index 1 out of range (have 1 displays)");

  // Index 1 stays selected through the failed frame and the rejected setMonitor, so it now
  // captures the new 1280x720 monitor.
  ASSERT_TRUE((*server)->setMonitors({kLeft, {1920, 0, 1280, 720}}));
  auto f = c.frame();
  ASSERT_TRUE(f) << f.errorText();
  EXPECT_EQ(std::make_pair(f->width, f->height), std::make_pair(1280, 720));

  ASSERT_TRUE((*server)->switchOffAllMonitors());
  EXPECT_EQ(c.monitorCount(), 0);
  c.close();
  opened = makeX11Capturer((*server)->displayName());
  EXPECT_EQ(opened.errorText(), "no active displays found");
  // Even with no active displays, the count falls back to 1.
  EXPECT_EQ(getMonitorCount(x11CapturerFactory((*server)->displayName())), 1);
}

TEST(X11CaptureChanges, AMonitorReachingPastTheScreenIsAnErrorNotACrash) {
  auto server = Xvfb::start({.width = 3200, .height = 1080});
  ASSERT_TRUE(server) << server.errorText();
  // Declared by hand larger than the screen: the server refuses to read outside the root window.
  ASSERT_TRUE((*server)->setMonitors({{3000, 0, 400, 400}}));
  auto opened = makeX11Capturer((*server)->displayName());
  ASSERT_TRUE(opened) << opened.errorText();
  auto f = (*opened)->frame();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.errorText(), "capture: XShmGetImage: BadMatch (invalid parameter attributes)");
  // The connection stays usable after the error.
  ASSERT_TRUE((*server)->setMonitors({{0, 0, 400, 400}}));
  EXPECT_TRUE((*opened)->frame());
}

}  // namespace
}  // namespace velmor::capture

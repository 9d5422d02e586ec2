// The Windows capturer under Wine on Xvfb: displays as the system enumerates them, and GDI copies
// of the screen holding what is really there (a window of ours, the X root window's colour).
#include <gtest/gtest.h>

#include "app/platform/windows/display_monitors.h"
#include "app/platform/windows/dxgi_duplication.h"
#include "app/platform/windows/win32.h"
#include "app/platform/windows/windows_capturer.h"
#include "tests/platform_windows/stage_environment.h"
#include "tests/platform_windows/test_window.h"

namespace velmor::platform::win {
namespace {

uint32_t rgbAt(const Image& img, int x, int y) {
  const uint8_t* p = img.row(y) + static_cast<size_t>(x) * kBytesPerPixel;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = test::stageScreen();
    ASSERT_TRUE(s) << "run through scripts/test-windows (VELMOR_TEST_SCREEN, VELMOR_TEST_ROOT_COLOUR)";
    screen_ = *s;
  }
  test::StageScreen screen_;
};

TEST_F(CaptureTest, TheDisplayIsTheXScreenInPhysicalPixels) {
  auto capturer = makeWindowsCapturer();
  ASSERT_TRUE(capturer) << capturer.errorText();
  ASSERT_EQ((*capturer)->monitorCount(), 1);
  const MonitorBounds expected{0, 0, screen_.width, screen_.height};
  EXPECT_EQ((*capturer)->monitorBounds(0), expected);
  EXPECT_EQ(virtualScreen(), expected);
  EXPECT_EQ((*capturer)->monitorBounds(1), MonitorBounds{});
  EXPECT_EQ((*capturer)->monitorBounds(-1), MonitorBounds{});
}

TEST_F(CaptureTest, FramesHoldTheWindowAndTheRootColourInTheX11Layout) {
  constexpr uint32_t kWindowRgb = 0xC81E5A;
  auto window = test::TestWindow::open(100, 80, 200, 120, kWindowRgb);
  ASSERT_TRUE(window);
  auto capturer = makeWindowsCapturer();
  ASSERT_TRUE(capturer) << capturer.errorText();
  auto img = (*capturer)->frame();
  ASSERT_TRUE(img) << img.errorText();
  EXPECT_EQ(img->width, screen_.width);
  EXPECT_EQ(img->height, screen_.height);
  EXPECT_EQ(img->format, PixelFormat::kBgrx);
  EXPECT_GE(img->stride, img->width * kBytesPerPixel);
  for (auto [x, y] : {std::pair{101, 81}, {200, 140}, {298, 198}})
    EXPECT_EQ(rgbAt(*img, x, y), kWindowRgb) << x << "," << y;
  for (auto [x, y] : {std::pair{99, 79}, {301, 140}, {screen_.width - 1, screen_.height - 1}})
    EXPECT_EQ(rgbAt(*img, x, y), screen_.rootRgb) << x << "," << y;
}

TEST_F(CaptureTest, AFrameHandedOutKeepsItsPixelsWhileTheNextOnesAreGrabbed) {
  auto capturer = makeWindowsCapturer();
  ASSERT_TRUE(capturer);
  auto first = (*capturer)->frame();
  ASSERT_TRUE(first);
  const uint32_t before = rgbAt(*first, 5, 5);
  {
    auto window = test::TestWindow::open(0, 0, 50, 50, 0x10E020);
    ASSERT_TRUE(window);
    auto second = (*capturer)->frame();
    ASSERT_TRUE(second);
    EXPECT_EQ(rgbAt(*second, 5, 5), 0x10E020u);
    EXPECT_NE(first->pixels.get(), second->pixels.get());
  }
  EXPECT_EQ(rgbAt(*first, 5, 5), before);
}

TEST_F(CaptureTest, SelectionAndCloseFollowTheContract) {
  auto capturer = makeWindowsCapturer();
  ASSERT_TRUE(capturer);
  EXPECT_TRUE((*capturer)->setMonitor(0));
  EXPECT_EQ((*capturer)->setMonitor(1).errorText(), "monitor index 1 out of range (have 1 displays)");
  EXPECT_EQ((*capturer)->setMonitor(-1).errorText(), "monitor index -1 out of range (have 1 displays)");
  (*capturer)->close();
  EXPECT_EQ((*capturer)->frame().errorText(), "capture: capturer closed");
  EXPECT_EQ((*capturer)->monitorCount(), 0);
}

// Wine has no desktop duplication: the switch must learn that once and serve every frame by GDI.
TEST_F(CaptureTest, WithoutDesktopDuplicationGdiServes) {
  const MonitorBounds display{0, 0, screen_.width, screen_.height};
  const DuplicationOpen opened = openDxgiDuplication(display);
  EXPECT_FALSE(opened.duplication);
  EXPECT_TRUE(opened.unsupported) << opened.error;

  int opens = 0;
  auto capturer = makeWindowsCapturer([&](const MonitorBounds& b) {
    ++opens;
    return openDxgiDuplication(b);
  });
  ASSERT_TRUE(capturer);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*capturer)->frame());
  EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace velmor::platform::win

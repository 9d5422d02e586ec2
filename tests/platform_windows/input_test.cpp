// SendInput under Wine on Xvfb: the pointer goes where the shared mapping says, and a window of
// ours receives the keys (virtual-key code, scan code, extended flag), wheel turns and clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/platform/input/pointer_mapping.h"
#include "app/platform/windows/display_monitors.h"
#include "app/platform/windows/win32.h"
#include "app/platform/windows/windows_injector.h"
#include "tests/platform_windows/stage_environment.h"
#include "tests/platform_windows/test_window.h"

namespace velmor::platform::win {
namespace {

// Waits for the pointer to reach (x, y) give or take a pixel: Windows turns the normalised
// coordinates back into pixels by its own rounding (Wine truncates), which may land one short of
// the pixel our mapping aims at.
bool pointerNear(int x, int y, POINT& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    ::GetCursorPos(&seen);
    if (std::abs(seen.x - x) <= 1 && std::abs(seen.y - y) <= 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = test::stageScreen();
    ASSERT_TRUE(s) << "run through scripts/test-windows (VELMOR_TEST_SCREEN, VELMOR_TEST_ROOT_COLOUR)";
    screen_ = *s;
    auto injector = makeWindowsInjector();
    ASSERT_TRUE(injector) << injector.errorText();
    injector_ = std::move(injector).value();
  }
  test::StageScreen screen_;
  std::unique_ptr<Injector> injector_;
};

TEST_F(InputTest, MovesLandOnThePixelsOfTheTargetDisplay) {
  const input::Rect vs{0, 0, screen_.width, screen_.height};
  struct Case {
    input::Rect target;
    double x, y;
  };
  // The whole screen, then its right half standing in for a second display beside the first.
  const input::Rect right{screen_.width / 2, 0, screen_.width / 2, screen_.height};
  for (const Case c : {Case{vs, 0.5, 0.5}, Case{vs, 0.25, 0.75}, Case{vs, 0, 0}, Case{vs, 1, 1},
                       Case{right, 0, 0.5}, Case{right, 0.5, 0.1}}) {
    injector_->setTargetBounds(c.target.x, c.target.y, c.target.width, c.target.height);
    ASSERT_TRUE(injector_->injectMouseMove(c.x, c.y));
    const auto want = input::mapPointer(c.x, c.y, c.target, vs);
    POINT seen{};
    EXPECT_TRUE(pointerNear(want.px, want.py, seen))
        << c.x << "," << c.y << " on " << c.target.x << ": want " << want.px << "," << want.py << ", at "
        << seen.x << "," << seen.y;
  }
}

TEST_F(InputTest, KeysArriveWithVirtualKeyScanCodeAndExtendedFlag) {
  auto window = test::TestWindow::open(0, 0, screen_.width, screen_.height, 0x202020);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->focus());
  struct Case {
    const char* name;
    unsigned vk;  // as the window sees it: left and right modifiers come as the plain ones
    unsigned scan;
    bool extended;
  };
  for (const Case c : {Case{"KeyA", 0x41, 0x1E, false}, Case{"Digit0", 0x30, 0x0B, false},
                       Case{"F12", 0x7B, 0x58, false}, Case{"Enter", 0x0D, 0x1C, false},
                       Case{"ArrowLeft", 0x25, 0x4B, true}, Case{"Delete", 0x2E, 0x53, true},
                       Case{"PageDown", 0x22, 0x51, true}, Case{"ShiftRight", 0x10, 0x36, false},
                       Case{"ControlRight", 0x11, 0x1D, true}, Case{"Slash", 0xBF, 0x35, false}}) {
    window->clearMessages();
    ASSERT_TRUE(injector_->injectKey(c.name, true));
    ASSERT_TRUE(injector_->injectKey(c.name, false));
    const auto got = window->waitForMessages(2);
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_EQ(got[0].message, static_cast<unsigned>(WM_KEYDOWN)) << c.name;
    EXPECT_EQ(got[1].message, static_cast<unsigned>(WM_KEYUP)) << c.name;
    for (const auto& m : got) {
      EXPECT_EQ(m.wParam, c.vk) << c.name;
      EXPECT_EQ((m.lParam >> 16) & 0xFF, c.scan) << c.name;
      EXPECT_EQ(((m.lParam >> 24) & 1) != 0, c.extended) << c.name;
    }
  }
}

TEST_F(InputTest, KeysOutsideTheTableInjectNothing) {
  auto window = test::TestWindow::open(0, 0, screen_.width, screen_.height, 0x202020);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->focus());
  for (const char* name : {"NumpadEnter", "Insert", "CapsLock", ""})
    EXPECT_TRUE(injector_->injectKey(name, true));
  // A key of the table afterwards is the first thing the window sees.
  ASSERT_TRUE(injector_->injectKey("KeyB", true));
  ASSERT_TRUE(injector_->injectKey("KeyB", false));
  const auto got = window->waitForMessages(2);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 0x42u);
}

TEST_F(InputTest, WheelAndButtonsReachTheWindowUnderThePointer) {
  auto window = test::TestWindow::open(0, 0, screen_.width, screen_.height, 0x202020);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->focus());
  injector_->setTargetBounds(0, 0, screen_.width, screen_.height);
  ASSERT_TRUE(injector_->injectMouseMove(0.5, 0.5));
  POINT seen{};
  ASSERT_TRUE(pointerNear(screen_.width / 2, screen_.height / 2, seen));
  window->clearMessages();
  ASSERT_TRUE(injector_->injectWheel(-40));  // up, one notch
  ASSERT_TRUE(injector_->injectWheel(100));  // down, two and a half notches
  ASSERT_TRUE(injector_->injectMouseButton(0, true));
  ASSERT_TRUE(injector_->injectMouseButton(0, false));
  ASSERT_TRUE(injector_->injectMouseButton(2, true));
  ASSERT_TRUE(injector_->injectMouseButton(2, false));
  EXPECT_TRUE(injector_->injectMouseButton(3, true)) << "other buttons inject nothing, no error";
  const auto got = window->waitForMessages(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].message, static_cast<unsigned>(WM_MOUSEWHEEL));
  EXPECT_EQ(static_cast<short>(HIWORD(got[0].wParam)), 120);
  EXPECT_EQ(got[1].message, static_cast<unsigned>(WM_MOUSEWHEEL));
  EXPECT_EQ(static_cast<short>(HIWORD(got[1].wParam)), -300);
  EXPECT_EQ(got[2].message, static_cast<unsigned>(WM_LBUTTONDOWN));
  EXPECT_EQ(got[3].message, static_cast<unsigned>(WM_LBUTTONUP));
  EXPECT_EQ(got[4].message, static_cast<unsigned>(WM_RBUTTONDOWN));
  EXPECT_EQ(got[5].message, static_cast<unsigned>(WM_RBUTTONUP));
  // Client coordinates of the clicks: where the pointer was.
  EXPECT_NEAR(static_cast<short>(LOWORD(got[2].lParam)), screen_.width / 2, 1);
  EXPECT_NEAR(static_cast<short>(HIWORD(got[2].lParam)), screen_.height / 2, 1);
}

}  // namespace
}  // namespace velmor::platform::win

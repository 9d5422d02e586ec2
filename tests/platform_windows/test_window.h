// A plain Win32 window of one colour for the Windows suites, on a thread of its own with a message
// loop, that records the keyboard, wheel and button messages it receives. The capture suite reads
// its colour from the screen; the input suite sends it keys, wheel turns and clicks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::test {

struct WindowMessage {
  unsigned message =
      0;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_MOUSEWHEEL, WM_LBUTTONDOWN, ...
  uint64_t wParam = 0;
  int64_t lParam = 0;
};

class TestWindow {
 public:
  // A top-most window with no frame at (x, y), `width` x `height`, filled with `rgb` (0xRRGGBB),
  // shown and brought to the foreground. Waits until it is visible on screen (at most 10 s).
  static std::unique_ptr<TestWindow> open(int x, int y, int width, int height, uint32_t rgb);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Waits until at least `count` messages arrived (at most `limit`); returns all received so far.
  std::vector<WindowMessage> waitForMessages(size_t count,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10));
  void clearMessages();
  // Brings the window to the foreground again and waits for it to have the keyboard focus.
  bool focus();

  struct State;  // shared with the window procedure

 private:
  explicit TestWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace velmor::test

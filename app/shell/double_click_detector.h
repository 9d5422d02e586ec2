// Tells a double click of the tray icon from single clicks: a left click that comes less than
// 400 ms after the previous left click. Every click becomes the new "previous", so a third click
// right after a double click pairs with the second one.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace velmor::shell {

class DoubleClickDetector {
 public:
  // A monotonic "now"; tests inject their own.
  using Clock = std::function<std::chrono::nanoseconds()>;
  static constexpr std::chrono::nanoseconds kMaxInterval = std::chrono::milliseconds(400);

  explicit DoubleClickDetector(Clock now = steadyNow);

  // Records a left click; true when it completes a double click. Safe from any thread.
  bool click();

  static std::chrono::nanoseconds steadyNow();

 private:
  Clock now_;
  std::mutex mu_;
  std::optional<std::chrono::nanoseconds> last_;
};

}  // namespace velmor::shell

#include "app/shell/double_click_detector.h"

#include <utility>

namespace velmor::shell {

DoubleClickDetector::DoubleClickDetector(Clock now) : now_(std::move(now)) {}

std::chrono::nanoseconds DoubleClickDetector::steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

bool DoubleClickDetector::click() {
  const auto now = now_();
  std::lock_guard lock(mu_);
  const auto previous = std::exchange(last_, now);
  return previous && now - *previous < kMaxInterval;
}

}  // namespace velmor::shell

#include "bench/session_soak/pacer.h"

#include <thread>

namespace velmor::soak {

namespace {
// The server's clock sees a request a little after this one records it.
constexpr auto kMargin = std::chrono::milliseconds(500);
}  // namespace

Pacer::Clock::duration Pacer::nextRequest() {
  const auto start = Clock::now();
  if (perWindow_ > 0 && static_cast<int>(sent_.size()) >= perWindow_) {
    std::this_thread::sleep_until(sent_.front() + window_ + kMargin);
  }
  const auto now = Clock::now();
  while (!sent_.empty() && sent_.front() + window_ + kMargin <= now) sent_.pop_front();
  sent_.push_back(now);
  return now - start;
}

}  // namespace velmor::soak

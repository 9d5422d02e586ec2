// Keeps the operator's connection requests within what the server accepts from one device pair (a
// sliding minute), so the soak times sessions rather than the server's refusals.
#pragma once

#include <chrono>
#include <deque>

namespace velmor::soak {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `perWindow` 0 never waits.
  Pacer(int perWindow, Clock::duration window) : perWindow_(perWindow), window_(window) {}

  // Sleeps until one more request fits in the window, records it, and says how long it slept.
  Clock::duration nextRequest();

 private:
  int perWindow_;
  Clock::duration window_;
  std::deque<Clock::time_point> sent_;
};

}  // namespace velmor::soak

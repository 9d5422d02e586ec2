#include "app/internal/capture/frame_ticker.h"

#include <condition_variable>
#include <mutex>

namespace velmor::capture {

TickClock::time_point nextTick(TickClock::time_point scheduled, TickClock::time_point now,
                               std::chrono::nanoseconds period) {
  auto next = scheduled + period;
  if (next <= now) next += ((now - next) / period + 1) * period;
  return next;
}

bool FrameTicker::wait(std::stop_token st) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // A deadline already passed (the previous frame overran) returns at once: that is the kept tick.
  // The predicate stays false, so only the deadline or a stop request ends the wait.
  cv.wait_until(lock, st, next_, [] { return false; });
  if (st.stop_requested()) return false;
  last_ = next_;
  next_ = nextTick(next_, TickClock::now(), period_);
  return true;
}

void FrameTicker::setPeriod(std::chrono::nanoseconds period) {
  if (period == period_) return;
  period_ = period;
  next_ = last_ + period;
}

}  // namespace velmor::capture

// A fixed-period ticker that keeps at most one missed tick: when a frame overruns, the next tick
// fires at once and later ticks return to the original grid, so work never queues up behind a slow
// frame.
#pragma once

#include <chrono>
#include <stop_token>

namespace velmor::capture {

using TickClock = std::chrono::steady_clock;

// The deadline after consuming the tick scheduled at `scheduled` at time `now`: the first grid point
// (scheduled + k * period) later than `now`. Grid points that passed while the consumer was busy are
// dropped; the one kept tick is the consumed one itself, which a late wait() returns at once.
TickClock::time_point nextTick(TickClock::time_point scheduled, TickClock::time_point now,
                               std::chrono::nanoseconds period);

class FrameTicker {
 public:
  explicit FrameTicker(std::chrono::nanoseconds period, TickClock::time_point start = TickClock::now())
      : period_(period), last_(start), next_(start + period) {}

  // Waits for the next tick; false when `st` is cancelled first.
  bool wait(std::stop_token st);
  // The next tick comes `period` after the one consumed last (at once if that is past already),
  // and the grid continues from there.
  void setPeriod(std::chrono::nanoseconds period);
  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::chrono::nanoseconds period_;
  TickClock::time_point last_;  // the grid point consumed last
  TickClock::time_point next_;
};

}  // namespace velmor::capture

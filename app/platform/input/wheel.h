// Wheel movement in 120ths of a notch, turned into whole notches for platforms that can only click
// (X11 buttons 4 and 5). The part of a notch that is left over is carried to the next event, so many
// small deltas add up to the same scrolling as one large one.
#pragma once

namespace velmor::platform::input {

inline constexpr int kWheelNotch = 120;

// trunc(-deltaY * 3): the UI's delta (positive = down) in 120ths of a notch, positive = up.
int wheelUnits(double deltaY);

class WheelAccumulator {
 public:
  // Adds one event's delta; returns the whole notches to click now, positive = up, negative = down.
  int add(double deltaY);
  int carried() const { return carried_; }

 private:
  int carried_ = 0;
};

}  // namespace velmor::platform::input

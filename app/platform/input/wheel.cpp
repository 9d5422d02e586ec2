#include "app/platform/input/wheel.h"

#include <algorithm>
#include <cmath>

namespace velmor::platform::input {

int wheelUnits(double deltaY) {
  // Bounded before the conversion: a hostile delta must not overflow an int. A million notches is
  // already far beyond any real wheel.
  constexpr double kLimit = 120.0 * 1'000'000;
  const double v = -deltaY * 3;
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -kLimit, kLimit)));
}

int WheelAccumulator::add(double deltaY) {
  const long long total = static_cast<long long>(carried_) + wheelUnits(deltaY);
  const long long notches = total / kWheelNotch;  // toward zero: the remainder keeps the sign
  carried_ = static_cast<int>(total - notches * kWheelNotch);
  return static_cast<int>(notches);
}

}  // namespace velmor::platform::input

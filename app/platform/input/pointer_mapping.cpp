#include "app/platform/input/pointer_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::platform::input {
namespace {

int32_t normalise(double fraction, int origin, int size, int virtualOrigin, int virtualSize) {
  if (virtualSize <= 0) return 0;
  const double v = ((fraction * size + origin) - virtualOrigin) / virtualSize * 65535.0;
  if (std::isnan(v)) return 0;
  // Out-of-range fractions from a misbehaving peer must not overflow the conversion.
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(std::clamp(v, kMin, kMax)));
}

int toPixel(int32_t normalised, int virtualOrigin, int virtualSize) {
  if (virtualSize <= 0) return virtualOrigin;
  const long long p = virtualOrigin + (static_cast<long long>(normalised) * virtualSize + 32767) / 65535;
  return static_cast<int>(std::clamp<long long>(p, virtualOrigin, virtualOrigin + virtualSize - 1LL));
}

}  // namespace

PointerTarget mapPointer(double x, double y, const Rect& target, const Rect& vs) {
  PointerTarget t;
  t.dx = normalise(x, target.x, target.width, vs.x, vs.width);
  t.dy = normalise(y, target.y, target.height, vs.y, vs.height);
  t.px = toPixel(t.dx, vs.x, vs.width);
  t.py = toPixel(t.dy, vs.y, vs.height);
  return t;
}

}  // namespace velmor::platform::input

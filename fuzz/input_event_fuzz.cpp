// Events of the "input" data channel, decoded and dispatched as the agent does, into an injector
// that does the pure part of the X11 one: key look-up, pointer mapping over a few screen layouts
// (one display, two side by side, a display left of the origin) and wheel notches.
#include <cmath>

#include "app/internal/input/dispatch.h"
#include "app/internal/input/event.h"
#include "app/platform/input/key_table.h"
#include "app/platform/input/pointer_mapping.h"
#include "app/platform/input/wheel.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace velmor;
using platform::input::Rect;

struct Layout {
  Rect target;
  Rect virtualScreen;
};

constexpr Layout kLayouts[] = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    {{1920, 0, 1280, 1024}, {0, 0, 3200, 1080}},
    {{-1280, -200, 1280, 1024}, {-1280, -200, 3200, 1280}},
    {{0, 0, 1, 1}, {0, 0, 1, 1}},
};

class PureInjector final : public platform::Injector {
 public:
  Status injectKey(std::string_view name, bool) override {
    (void)platform::input::virtualKeyForName(name);
    return {};
  }
  Status injectMouseButton(int, bool) override { return {}; }
  Status injectMouseMove(double x, double y) override {
    for (const Layout& l : kLayouts) {
      const auto t = platform::input::mapPointer(x, y, l.target, l.virtualScreen);
      const Rect& vs = l.virtualScreen;
      fuzz::check(t.px >= vs.x && t.px < vs.x + vs.width, "pointer lands inside the virtual screen (x)");
      fuzz::check(t.py >= vs.y && t.py < vs.y + vs.height, "pointer lands inside the virtual screen (y)");
    }
    return {};
  }
  Status injectWheel(double deltaY) override {
    (void)wheel_.add(deltaY);
    fuzz::check(std::abs(wheel_.carried()) < platform::input::kWheelNotch, "wheel carries less than a notch");
    return {};
  }
  void setTargetBounds(int, int, int, int) override {}

 private:
  platform::input::WheelAccumulator wheel_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ev = input::decodeEvent(fuzz::text(data, size));
  if (!ev) return 0;
  PureInjector injector;
  input::dispatchInput(injector, *ev);
  // A second event of the same kind carries the first one's wheel remainder.
  input::dispatchInput(injector, *ev);
  return 0;
}

// Injection of the operator's keyboard and mouse into this machine's desktop.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace velmor::platform {

// Implementations are called from the input channel's thread (inject*) and the control channel's
// thread (setTargetBounds); the bounds are kept under a lock so one injection uses one whole
// rectangle.
class Injector {
 public:
  virtual ~Injector() = default;
  Injector() = default;
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // `name` is a physical key code name of input/key_table.h; other names inject nothing, no error.
  virtual Status injectKey(std::string_view name, bool down) = 0;
  // 0 = left, 1 = middle, 2 = right; other buttons inject nothing, no error. The press or release
  // happens where the pointer is.
  virtual Status injectMouseButton(int button, bool down) = 0;
  // Fractions of the target display (0..1 each way), mapped onto the virtual screen.
  virtual Status injectMouseMove(double x, double y) = 0;
  // The UI's vertical wheel delta, positive = downwards.
  virtual Status injectWheel(double deltaY) = 0;
  // The captured display's rectangle on the virtual screen, in pixels.
  virtual void setTargetBounds(int x, int y, int width, int height) = 0;
};

// Opens an injector into this machine's desktop; fails with the platform's reason ("xtest: ...")
// when there is no desktop to inject into. Each call gives a new injector with the whole virtual
// screen as its target.
using InjectorFactory = std::function<Result<std::unique_ptr<Injector>>()>;

}  // namespace velmor::platform

#include "app/platform/linux/x11/x11_injector.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "app/platform/input/key_table.h"
#include "app/platform/input/pointer_mapping.h"
#include "app/platform/input/wheel.h"
#include "app/platform/linux/x11/x_display.h"
#include "app/platform/linux/x11/x_keysyms.h"
#include "app/platform/linux/x11/x_monitors.h"

namespace velmor::platform {
namespace {

constexpr unsigned kWheelUpButton = 4;
constexpr unsigned kWheelDownButton = 5;

class X11Injector final : public Injector {
 public:
  explicit X11Injector(x11::DisplayPtr display) : display_(std::move(display)) {
    const auto root = x11::rootBounds(display_.get());
    bounds_ = {root.x, root.y, root.width, root.height};
  }

  Status injectKey(std::string_view name, bool down) override {
    const auto vk = input::virtualKeyForName(name);
    if (!vk) return {};
    std::lock_guard lock(displayMu_);
    const KeyCode code = XKeysymToKeycode(display_.get(), x11::keysymForVirtualKey(*vk));
    if (code == 0) return Error{"xtest: no key for " + std::string(name) + " in the keyboard map"};
    return send("XTestFakeKeyEvent",
                [&] { return XTestFakeKeyEvent(display_.get(), code, down ? True : False, CurrentTime); });
  }

  Status injectMouseButton(int button, bool down) override {
    // Left, middle and right are X buttons 1, 2 and 3.
    if (button < 0 || button > 2) return {};
    const auto xButton = static_cast<unsigned>(button + 1);
    std::lock_guard lock(displayMu_);
    return send("XTestFakeButtonEvent", [&] {
      return XTestFakeButtonEvent(display_.get(), xButton, down ? True : False, CurrentTime);
    });
  }

  Status injectMouseMove(double x, double y) override {
    input::Rect target;
    {
      std::lock_guard lock(boundsMu_);
      target = bounds_;
    }
    std::lock_guard lock(displayMu_);
    // The root window's size is read at every move: RandR may have resized it since the last one.
    const auto root = x11::rootBounds(display_.get());
    const auto p = input::mapPointer(x, y, target, {root.x, root.y, root.width, root.height});
    const int screen = DefaultScreen(display_.get());
    return send("XTestFakeMotionEvent",
                [&] { return XTestFakeMotionEvent(display_.get(), screen, p.px, p.py, CurrentTime); });
  }

  Status injectWheel(double deltaY) override {
    std::lock_guard lock(displayMu_);
    // Turned into whole notches here; the rest of a notch waits for the next event.
    const int notches = wheel_.add(deltaY);
    if (notches == 0) return {};
    const unsigned button = notches > 0 ? kWheelUpButton : kWheelDownButton;
    return send("XTestFakeButtonEvent", [&] {
      bool sent = true;
      for (int i = 0; i < std::abs(notches) && sent; ++i) {
        sent = XTestFakeButtonEvent(display_.get(), button, True, CurrentTime) &&
               XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
      }
      return sent;
    });
  }

  void setTargetBounds(int x, int y, int width, int height) override {
    std::lock_guard lock(boundsMu_);
    bounds_ = {x, y, width, height};
  }

 private:
  // Sends one request and waits for the server to process it, so an injection is never left in the
  // output buffer and its errors surface here.
  template <class Call>
  Status send(const char* what, Call call) {
    x11::ErrorTrap trap;
    const bool sent = call();
    if (auto err = trap.sync(display_.get())) return Error{std::string("xtest: ") + what + ": " + *err};
    if (!sent) return Error{std::string("xtest: ") + what + " failed"};
    return {};
  }

  std::mutex displayMu_;  // the connection (and the wheel remainder) belong to one caller at a time
  x11::DisplayPtr display_;
  input::WheelAccumulator wheel_;
  std::mutex boundsMu_;
  input::Rect bounds_;
};

}  // namespace

Result<std::unique_ptr<Injector>> makeX11Injector(std::string_view displayName) {
  auto display = x11::openDisplay(displayName);
  if (!display) return wrap("xtest", display.error());
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display->get(), &eventBase, &errorBase, &major, &minor)) {
    return Error{"xtest: the X server has no XTEST extension"};
  }
  return std::unique_ptr<Injector>(std::make_unique<X11Injector>(std::move(display).value()));
}

}  // namespace velmor::platform

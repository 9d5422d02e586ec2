#include "app/platform/linux/x11/x_display.h"

#include <cstdlib>
#include <mutex>

namespace velmor::platform::x11 {

int trapHandler(Display* display, XErrorEvent* event);

namespace {

thread_local ErrorTrap* tCurrentTrap = nullptr;
using Handler = int (*)(Display*, XErrorEvent*);
Handler gPreviousHandler = nullptr;

void installHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gPreviousHandler = XSetErrorHandler(trapHandler); });
}

}  // namespace

int trapHandler(Display* display, XErrorEvent* event) {
  if (ErrorTrap* trap = tCurrentTrap) {
    if (!trap->first_) {
      char text[256] = {};
      XGetErrorText(display, event->error_code, text, sizeof text);
      trap->first_ = std::string(text);
    }
    return 0;
  }
  return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

Result<DisplayPtr> openDisplay(std::string_view name) {
  installHandlerOnce();
  const std::string n(name);
  Display* d = XOpenDisplay(n.empty() ? nullptr : n.c_str());
  if (!d) {
    const char* env = std::getenv("DISPLAY");
    const std::string shown = !n.empty() ? n : (env ? env : "");
    return Error{"cannot open display \"" + shown + "\""};
  }
  return DisplayPtr(d);
}

ErrorTrap::ErrorTrap() : outer_(tCurrentTrap) {
  installHandlerOnce();
  tCurrentTrap = this;
}

ErrorTrap::~ErrorTrap() {
  tCurrentTrap = outer_;
}

std::optional<std::string> ErrorTrap::sync(Display* display) {
  XSync(display, False);
  return first_;
}

}  // namespace velmor::platform::x11

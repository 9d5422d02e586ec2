#include "app/internal/input/dispatch.h"

namespace velmor::input {

void dispatchInput(platform::Injector& injector, const Event& e) {
  Status ignored;
  if (e.type == "mousemove") {
    ignored = injector.injectMouseMove(e.x, e.y);
  } else if (e.type == "mousedown") {
    ignored = injector.injectMouseButton(e.button, true);
  } else if (e.type == "mouseup") {
    ignored = injector.injectMouseButton(e.button, false);
  } else if (e.type == "keydown") {
    ignored = injector.injectKey(e.key, true);
  } else if (e.type == "keyup") {
    ignored = injector.injectKey(e.key, false);
  } else if (e.type == "wheel") {
    ignored = injector.injectWheel(e.deltaY);
  }
  (void)ignored;
}

}  // namespace velmor::input

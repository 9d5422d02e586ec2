/*
 * Opens a brief connection to the named X display and returns the pointer's root-window position,
 * or empty when the display will not open or the query fails.
 */
#include "bench/session_soak/pointer.h"

#include <X11/Xlib.h>

namespace velmor::soak {

std::optional<std::pair<int, int>> pointerPosition(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  Window root = 0;
  Window child = 0;
  int rx = 0;
  int ry = 0;
  int wx = 0;
  int wy = 0;
  unsigned mask = 0;
  const bool found = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) != 0;
  XCloseDisplay(d);
  if (!found) return std::nullopt;
  return std::pair{rx, ry};
}

}  // namespace velmor::soak

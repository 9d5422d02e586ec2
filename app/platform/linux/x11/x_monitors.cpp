#include "app/platform/linux/x11/x_monitors.h"

namespace velmor::platform::x11 {

MonitorLister::MonitorLister(Display* display) : display_(display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  hasMonitors_ = XRRQueryExtension(display, &eventBase, &errorBase) &&
                 XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

std::vector<MonitorBounds> MonitorLister::list() const {
  if (!hasMonitors_) return {rootBounds(display_)};
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), /*get_active=*/True, &n);
  std::vector<MonitorBounds> out;
  out.reserve(static_cast<size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
  if (info) XRRFreeMonitors(info);
  return out;
}

MonitorBounds rootBounds(Display* display) {
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  // Asked from the server rather than DisplayWidth(), which Xlib only updates on RandR events it has
  // been told about.
  if (!XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &w, &h, &border, &depth)) return {};
  return {0, 0, static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace velmor::platform::x11

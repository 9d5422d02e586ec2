// The active monitors of an X screen through RandR 1.5 (which also reports monitors declared with
// `xrandr --setmonitor`), in the server's order; the whole root window when RandR is too old.
#pragma once

#include <vector>

#include "app/platform/linux/x11/x_headers.h"

#include "app/platform/capturer.h"

namespace velmor::platform::x11 {

class MonitorLister {
 public:
  explicit MonitorLister(Display* display);
  // One round trip per call: the monitor set can change at any time.
  std::vector<MonitorBounds> list() const;

 private:
  Display* display_;
  bool hasMonitors_ = false;
};

MonitorBounds rootBounds(Display* display);

}  // namespace velmor::platform::x11

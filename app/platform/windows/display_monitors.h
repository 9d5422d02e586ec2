// The active displays in EnumDisplayMonitors' order, their rectangles on the virtual screen in
// physical pixels, and the process's per-monitor DPI awareness that makes them physical.
#pragma once

#include <vector>

#include "app/platform/capturer.h"

namespace velmor::platform::win {

// Per-monitor (version 2) where the system has it, else system-wide DPI awareness. Once per
// process, before the first window or display query; later calls do nothing.
void ensureDpiAware();

// Asked from the system at every call.
std::vector<MonitorBounds> activeMonitors();

// The bounding box of all displays (origin may be negative).
MonitorBounds virtualScreen();

}  // namespace velmor::platform::win

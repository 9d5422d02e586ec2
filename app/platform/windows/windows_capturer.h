// Screen capture on Windows: the displays of EnumDisplayMonitors in its order, each copied through
// desktop duplication where the system offers it and GDI otherwise (see capture_switch.h). Frames
// are B, G, R, X, as on X11.
#pragma once

#include <memory>

#include "app/platform/capturer.h"
#include "app/platform/windows/capture_switch.h"
#include "common/result.h"

namespace velmor::platform::win {

// Fails with kNoActiveDisplays when the system reports no display.
Result<std::unique_ptr<Capturer>> makeWindowsCapturer();

// The same over given ways of copying a display, for tests (a switch without duplication is GDI
// only).
Result<std::unique_ptr<Capturer>> makeWindowsCapturer(CaptureSwitch::OpenDuplication openDuplication);

}  // namespace velmor::platform::win

// Desktop duplication (DXGI 1.2) of one display: the output whose desktop rectangle matches the
// display's bounds, on the adapter that drives it, copied through a CPU-readable staging texture.
#pragma once

#include "app/platform/capturer.h"
#include "app/platform/windows/capture_switch.h"

namespace velmor::platform::win {

// `unsupported` when this system has no duplication at all (no DXGI 1.2 output, no Direct3D 11
// device, or DuplicateOutput not implemented); an ordinary failure otherwise (the secure desktop,
// too many duplications, a display that is no longer there), which the switch tries again later.
DuplicationOpen openDxgiDuplication(const MonitorBounds& bounds);

}  // namespace velmor::platform::win

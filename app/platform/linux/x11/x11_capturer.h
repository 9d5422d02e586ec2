// Screen capture on X11: RandR 1.5 monitors (active only, in the server's order) on the root window,
// grabbed through MIT-SHM (plain XGetImage when the server cannot share memory). Frames keep the
// server's byte order (BGRX on little-endian servers).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/platform/capturer.h"
#include "common/result.h"

namespace velmor::platform {

// `displayName` empty means $DISPLAY. Fails with "no active displays found" when the server reports
// no active monitor, or with the reason the display could not be opened.
Result<std::unique_ptr<Capturer>> makeX11Capturer(std::string_view displayName = {});

// A factory bound to one display name, for getMonitorCount() and captureScreenshot().
CapturerFactory x11CapturerFactory(std::string displayName = {});

}  // namespace velmor::platform

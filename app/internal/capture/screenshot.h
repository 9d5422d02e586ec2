// One-off captures outside a session: the display count for the UI and the assistant's screenshot.
#pragma once

#include <string>

#include "app/platform/capturer.h"
#include "common/result.h"

namespace velmor::capture {

inline constexpr int kScreenshotMaxWidth = 1280;
inline constexpr int kScreenshotJpegQuality = 80;

// The number of active displays; 1 when no capturer can be opened (no display at all).
int getMonitorCount(const platform::CapturerFactory& open);

// Display `monitorIndex` (0 = first; only an index above 0 selects another display) scaled down to
// at most 1280 pixels wide, as Base64 JPEG of quality 80. Errors: "init capture: ...",
// "set monitor: ...", "capture frame: ...", "encode jpeg: ...". The capturer is closed in every case.
// Hiding the application's window first is the caller's business.
Result<std::string> captureScreenshot(const platform::CapturerFactory& open, int monitorIndex);

}  // namespace velmor::capture

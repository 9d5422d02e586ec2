/*
 * Opens a capturer for a single use, either to read the display count or to grab one frame, shrink
 * it, encode it as JPEG and return it as Base64 text.
 */
#include "app/internal/capture/screenshot.h"

#include "app/internal/codec/jpeg.h"
#include "app/internal/codec/scale.h"
#include "common/encoding.h"

namespace velmor::capture {
namespace {

// Closes the capturer however the screenshot ends.
struct CloseOnExit {
  platform::Capturer& capturer;
  // Runs on every return after the capturer opens, early error returns included, so each failure
  // path still closes it.
  ~CloseOnExit() { capturer.close(); }
};

}  // namespace

int getMonitorCount(const platform::CapturerFactory& open) {
  auto capturer = open();
  // A capturer that fails to open is reported as one display, not as an error.
  if (!capturer) return 1;
  const int n = (*capturer)->monitorCount();
  (*capturer)->close();
  return n;
}

Result<std::string> captureScreenshot(const platform::CapturerFactory& open, int monitorIndex) {
  auto opened = open();
  if (!opened) return wrap("init capture", opened.error());
  platform::Capturer& capturer = **opened;
  CloseOnExit closer{capturer};

  if (monitorIndex > 0) {
    if (auto st = capturer.setMonitor(monitorIndex); !st) return wrap("set monitor", st.error());
  }
  auto frame = capturer.frame();
  if (!frame) return wrap("capture frame", frame.error());
  auto small = codec::scaleImageDown(*frame, kScreenshotMaxWidth);
  if (!small) return wrap("encode jpeg", small.error());
  auto jpeg = codec::encodeJPEG(*small, kScreenshotJpegQuality);
  if (!jpeg) return wrap("encode jpeg", jpeg.error());
  return base64Encode(*jpeg);
}

}  // namespace velmor::capture

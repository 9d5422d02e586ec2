// Pictures for capture tests and benchmarks: a deterministic desktop-like image (wallpaper, windows
// with text, a photo, a taskbar) and drawing on an X server's root window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/image.h"
#include "common/result.h"

namespace velmor::testing {

// BGRX; the same arguments always give the same pixels.
Image makeDesktopImage(int width, int height, uint32_t seed = 1);

// Draws on the root window of one X display. Depth 24/32 TrueColor assumed (Xvfb's default), so a
// pixel value is 0xRRGGBB.
class XPainter {
 public:
  static Result<std::unique_ptr<XPainter>> open(const std::string& displayName);
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  void fillRect(int x, int y, int width, int height, uint32_t rgb);
  // A BGRX image with its top-left corner at (x, y).
  void putImage(int x, int y, const Image& image);
  // Returns once the server has drawn everything sent so far.
  void sync();

 private:
  struct Impl;
  explicit XPainter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::testing

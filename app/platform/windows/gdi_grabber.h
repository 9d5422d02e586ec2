// Copies a rectangle of the screen with GDI: a BitBlt of the screen DC into a top-down 32-bit DIB
// section, with CAPTUREBLT so layered (translucent) windows are in the picture. The DIB's bytes are
// B, G, R, X: the same layout as the X11 capturer's frames (PixelFormat::kBgrx).
#pragma once

#include <memory>

#include "app/platform/capturer.h"
#include "common/image.h"
#include "common/result.h"

namespace velmor::platform::win {

class GdiGrabber {
 public:
  GdiGrabber() = default;
  GdiGrabber(const GdiGrabber&) = delete;
  GdiGrabber& operator=(const GdiGrabber&) = delete;

  // The image shares ownership of the DIB it lives in; a DIB is filled again only once no Image
  // refers to it any more. Errors name the call that failed (the caller adds "capture: ").
  Result<Image> grab(const MonitorBounds& rect);

 private:
  struct Dib;
  std::shared_ptr<Dib> spare_;
};

}  // namespace velmor::platform::win

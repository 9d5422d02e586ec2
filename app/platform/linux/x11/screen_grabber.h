// Copies a rectangle of the root window into an Image: through MIT-SHM when the server shares memory
// with us (no copy through the socket), else with plain XGetImage.
#pragma once

#include <memory>
#include <vector>

#include "app/platform/linux/x11/x_headers.h"

#include "app/platform/capturer.h"
#include "common/image.h"
#include "common/result.h"

namespace velmor::platform::x11 {

struct ShmSegment;

class ScreenGrabber {
 public:
  explicit ScreenGrabber(Display* display);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // The image shares ownership of the memory it lives in. A shared-memory segment is filled again
  // only once no Image refers to it any more; while a consumer keeps a frame, the next grabs use
  // other segments. Errors carry the X error text (the caller adds "capture: ").
  Result<Image> grab(const MonitorBounds& rect);

  // Detaches every segment from the server; call before the connection closes. Images handed out
  // stay valid: their memory is unmapped when the last of them goes.
  void release();

  bool usesSharedMemory() const { return useShm_; }

 private:
  struct Attached;
  Result<Image> grabShm(const MonitorBounds& rect);
  Result<Image> grabPlain(const MonitorBounds& rect);
  Attached* segmentFor(size_t bytes);
  void detach(Attached& a);

  Display* display_;
  Visual* visual_;
  int depth_;
  bool useShm_ = false;
  std::vector<std::unique_ptr<Attached>> pool_;
};

// The byte order of a 32-bit-per-pixel ZPixmap image, or an error for layouts no encoder takes.
Result<PixelFormat> pixelFormatOf(const XImage& image);

}  // namespace velmor::platform::x11

// A 4-channel, 8-bit picture as the screen hands it over: rows of `stride` bytes, channel order as
// the source laid it out. Frames keep the X server's byte order all the way to the JPEG encoder, so
// no per-pixel conversion pass is ever needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmor {

// Byte order of one pixel in memory. The fourth byte is ignored by every consumer.
enum class PixelFormat {
  kBgrx,  // little-endian X servers at depth 24/32, Windows DIBs
  kRgbx,
  kRgba,
};

inline constexpr int kBytesPerPixel = 4;

struct Image {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, at least width * 4
  PixelFormat format = PixelFormat::kBgrx;
  // First byte of row 0. The pointer shares ownership of whatever holds the memory (a heap buffer, an
  // XImage, a shared-memory segment), so an Image may outlive the object that produced it.
  std::shared_ptr<uint8_t> pixels;

  bool empty() const { return width <= 0 || height <= 0 || !pixels; }
  uint8_t* row(int y) const { return pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
  size_t byteSize() const { return static_cast<size_t>(stride) * static_cast<size_t>(height); }

  // A new heap image with stride = width * 4; the contents are left uninitialised because every
  // producer overwrites all of it.
  static Image allocate(int width, int height, PixelFormat format) {
    Image img;
    img.width = width;
    img.height = height;
    img.stride = width * kBytesPerPixel;
    img.format = format;
    // new[] without () leaves the bytes uninitialised: zeroing 8 MB per frame would cost a millisecond.
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[img.byteSize()]);
    img.pixels = std::shared_ptr<uint8_t>(buffer, buffer.get());
    return img;
  }
};

}  // namespace velmor

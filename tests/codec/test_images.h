// Synthetic images for codec tests: flat quadrants whose colours survive JPEG almost unchanged.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <turbojpeg.h>

#include "common/image.h"

namespace velmor::codec::test {

struct Rgb {
  int r, g, b;
};

// RGB colours of the top-left, top-right, bottom-left and bottom-right quadrants; each area is
// flat, so JPEG reproduces it within a few levels.
inline constexpr Rgb kQuadrants[4] = {{220, 30, 40}, {30, 200, 60}, {40, 60, 210}, {240, 240, 240}};

// Writes one 4-byte pixel at column x of row y: BGRX stores blue first and a zero fourth byte,
// RGBX and RGBA store red first and 255 there.
inline void setPixel(Image& img, int x, int y, Rgb c) {
  uint8_t* p = img.row(y) + x * 4;
  switch (img.format) {
    case PixelFormat::kBgrx:
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
      break;
    case PixelFormat::kRgbx:
    case PixelFormat::kRgba:
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      break;
  }
}

// Top-left, top-right, bottom-left, bottom-right take kQuadrants[0..3]. `padding` bytes follow each row.
inline Image quadrantImage(int w, int h, PixelFormat format = PixelFormat::kBgrx, int padding = 0) {
  Image img;
  img.width = w;
  img.height = h;
  img.format = format;
  img.stride = w * 4 + padding;
  // Allocated with new[] so the array deleter frees it; the aliasing constructor then exposes the
  // same bytes as a shared_ptr<uint8_t> sharing that ownership.
  std::shared_ptr<uint8_t[]> buf(new uint8_t[img.byteSize()]);
  img.pixels = std::shared_ptr<uint8_t>(buf, buf.get());
  // Quadrant index is 2*bottom + right; with odd sizes the middle column or row goes right or
  // down, e.g. w=7 gives x>=3 to the right half.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) setPixel(img, x, y, kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)]);
  return img;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    // Rows are tightly packed RGB as decodeJpeg writes them (pitch 0 means width*3); the size_t
    // cast keeps y*width from overflowing int.
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline bool decodeJpeg(const uint8_t* data, size_t size, Decoded& out) {
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  // Dimensions come first so the buffer can be sized before decompressing; the handle is destroyed
  // whether or not either step fails.
  bool ok = tjDecompressHeader3(h, data, size, &out.width, &out.height, &sub, &cs) == 0;
  if (ok) {
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    ok = tjDecompress2(h, data, size, out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(h);
  return ok;
}

inline bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

}  // namespace velmor::codec::test

// Frames with known content for the video tests: vertical bars of saturated colours, and the mean
// colour of a block of a decoded frame to compare them with after a lossy round trip.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmor::videostream::testing {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  std::string text() const {
    return "(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ")";
  }
};

inline constexpr std::array<Rgb, 8> kBarColours{{{255, 255, 255},
                                                 {230, 30, 30},
                                                 {30, 200, 40},
                                                 {30, 40, 220},
                                                 {240, 220, 40},
                                                 {40, 210, 220},
                                                 {210, 40, 200},
                                                 {0, 0, 0}}};

// BGRX, stride width * 4. `shift` moves a thin grey line down the frame so that content changes
// from frame to frame without touching the bars' centres.
inline std::vector<uint8_t> makeBars(int width, int height, int shift = 0) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const bool line = (y % 64) == (shift % 64) && y > height * 3 / 4;
    for (int x = 0; x < width; ++x) {
      const Rgb c = line ? Rgb{128, 128, 128} : kBarColours[static_cast<size_t>(x * 8 / width)];
      uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
      p[3] = 255;
    }
  }
  return px;
}

// Mean colour of a w×h block at (x, y) of a BGRX image.
inline Rgb meanColour(const std::vector<uint8_t>& bgrx, int stride, int x, int y, int w, int h) {
  long r = 0, g = 0, b = 0;
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      const uint8_t* p = &bgrx[static_cast<size_t>(j) * stride + static_cast<size_t>(i) * 4];
      b += p[0];
      g += p[1];
      r += p[2];
    }
  }
  const long n = static_cast<long>(w) * h;
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

inline int colourDistance(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

}  // namespace velmor::videostream::testing

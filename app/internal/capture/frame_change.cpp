#include "app/internal/capture/frame_change.h"

#include <cstring>

namespace velmor::capture {
namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

inline uint64_t mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * kMul;
  return h ^ (h >> 29);
}

}  // namespace

uint64_t rowHash(const uint8_t* row, size_t bytes) {
  // Four independent lanes keep the multiplier busy; a single chain would wait on each product.
  uint64_t a = 1, b = 2, c = 3, d = 4;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    uint64_t w[4];
    std::memcpy(w, row + i, sizeof w);
    a = mix(a, w[0]);
    b = mix(b, w[1]);
    c = mix(c, w[2]);
    d = mix(d, w[3]);
  }
  for (; i < bytes; ++i) a = mix(a, row[i]);
  return mix(mix(mix(mix(bytes, a), b), c), d);
}

bool FrameChange::changed(const Image& frame) {
  bool differs = frame.width != width_ || frame.height != height_;
  if (differs) {
    width_ = frame.width;
    height_ = frame.height;
    rows_.assign(static_cast<size_t>(frame.height), 0);
  }
  const size_t bytes = static_cast<size_t>(frame.width) * 4;  // the padding of a stride is not picture
  for (int y = 0; y < frame.height; ++y) {
    const uint64_t h = rowHash(frame.row(y), bytes);
    if (h != rows_[static_cast<size_t>(y)]) {
      rows_[static_cast<size_t>(y)] = h;
      differs = true;
    }
  }
  return differs;
}

}  // namespace velmor::capture

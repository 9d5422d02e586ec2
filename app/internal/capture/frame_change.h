// Whether a captured frame differs from the one before: one hash per row, compared with the
// previous frame's. Costs one read of the frame (about 1 ms for 1920×1080 here) and no copy, so
// a still screen can be told from a moving one at every tick.
#pragma once

#include <cstdint>
#include <vector>

#include "common/image.h"

namespace velmor::capture {

class FrameChange {
 public:
  // True for the first frame, a new size, or any row that differs from the previous frame's.
  bool changed(const Image& frame);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint64_t> rows_;
};

// The hash of one row of `bytes` bytes; exposed for tests.
uint64_t rowHash(const uint8_t* row, size_t bytes);

}  // namespace velmor::capture

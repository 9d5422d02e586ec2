// The size rule of streamed frames: anything larger than 1920 x 1080 in either direction is
// resampled to exactly 1920 x 1080; smaller frames go out at their own size.
#pragma once

#include "common/image.h"
#include "common/result.h"

namespace velmor::capture {

inline constexpr int kMaxFrameWidth = 1920;
inline constexpr int kMaxFrameHeight = 1080;

bool needsResampling(int width, int height);

// `frame` itself (same buffer) when it fits, else a new 1920 x 1080 image.
Result<Image> limitFrameSize(Image frame);

}  // namespace velmor::capture
